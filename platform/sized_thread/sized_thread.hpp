#pragma once

// A joinable OS thread with a stack size of the caller's choosing (std::thread offers
// none).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace tovrick::platform {

class SizedThread {
public:
    // Nothing when the system can't create the thread.
    static std::optional<SizedThread> start(std::size_t stack_bytes, std::function<void()> body);

    SizedThread(SizedThread&& other) noexcept;
    SizedThread& operator=(SizedThread&& other) noexcept;
    // Joins a thread that was not joined yet.
    ~SizedThread();

    bool joinable() const noexcept { return state_ != nullptr; }
    void join();

private:
    struct State;
    explicit SizedThread(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace tovrick::platform
