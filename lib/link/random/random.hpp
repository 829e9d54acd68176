#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace tovrick::link {

// Randomness that keeps nothing secret: random starts, back-off jitter, tie-breaks.
// Real in the program, scripted in tests. Keys and nonces come from libsodium instead.
class Random {
public:
    virtual ~Random() = default;
    // A whole number drawn uniformly from [0, high], both ends included.
    virtual std::uint64_t uniform(std::uint64_t high) = 0;
    // A number below `n`; `n` is at least 1.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(uniform(n - 1)); }
};

// Seeded once from the operating system; safe to share between threads.
class SystemRandom final : public Random {
public:
    SystemRandom() : engine_(std::random_device{}()) {}
    std::uint64_t uniform(std::uint64_t high) override;

private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

// Plays `script` round and round, each value folded into the asked range; an empty
// script draws 0.
class ScriptedRandom final : public Random {
public:
    explicit ScriptedRandom(std::vector<std::uint64_t> script) : script_(std::move(script)) {}
    std::uint64_t uniform(std::uint64_t high) override;

private:
    std::mutex mutex_;
    std::vector<std::uint64_t> script_;
    std::size_t next_ = 0;
};

// The process's one real source, for whoever was given none.
std::shared_ptr<Random> system_random();

}  // namespace tovrick::link
