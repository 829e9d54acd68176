#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/watch.hpp"

namespace tovrick::config {

// At most this many paired controllers are kept: the newest ones.
inline constexpr std::size_t max_paired_controllers = 64;

struct PairedController {
    std::string key;   // the controller's public key, 64 lower-case hex digits
    std::string name;  // at most 64 characters
    std::int64_t since = 0;  // milliseconds since 1970 UTC; 0 or less: unknown
    bool operator==(const PairedController&) const = default;
};

// What the pairing state hands to its persistence callback.
struct PairingSnapshot {
    std::string code;
    std::vector<PairedController> paired;  // oldest first
    bool locked = false;
};

// What the host shows of its pairing state.
struct PairingStatus {
    std::string code;
    std::size_t paired = 0;
    bool locked = false;
    bool operator==(const PairingStatus&) const = default;
};
using PairingStatusWatch = Watch<PairingStatus>;

// The host's pairing state, behind its one lock. Its operations belong to the host
// link engine; the store reads and counts here. Lock order: this lock, then the
// settings lock, then the pairing status watch.
struct PairingState {
    std::mutex mutex;
    std::string code;
    bool locked = false;
    std::uint64_t generation = 0;  // counts code changes
    std::uint32_t failures = 0;
    std::uint32_t in_flight = 0;
    std::vector<PairedController> paired;
};

// One admitted pairing attempt; the in-progress count already includes it.
struct PairingAttempt {
    std::string code;
    std::uint64_t generation = 0;
    std::shared_ptr<PairingState> state;
    bool finished = false;
};

}  // namespace tovrick::config
