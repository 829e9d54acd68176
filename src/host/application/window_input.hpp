#pragma once

// The input service of a shared window: an input thread confined to that window, whose
// pointer positions are relative to the window's top-left corner, and bringing the
// window to the front.

#include <memory>
#include <variant>
#include <vector>

#include "host/capture/shared_window.hpp"
#include "proto/input.hpp"

namespace tovrick::host {

namespace window_input {
struct Batch {
    std::vector<proto::InputEvent> events;
};
// The session became active: input may flow.
struct Activate {};
// Let go of every key and button the thread holds.
struct Release {};
}  // namespace window_input

using WindowInputCommand = std::variant<window_input::Batch, window_input::Activate, window_input::Release>;

class WindowInputThread {
public:
    virtual ~WindowInputThread() = default;
    // When the thread is gone the command is dropped with a log line.
    virtual void send(WindowInputCommand command) = 0;
    // Sets the thread's stop flag and closes its channel.
    virtual void stop() = 0;
};

class WindowInputService {
public:
    virtual ~WindowInputService() = default;
    // None when the thread can't start: the controller's input is then ignored.
    virtual std::unique_ptr<WindowInputThread> start_window_inject_thread(std::shared_ptr<SharedWindow> window) = 0;
    // Restores a minimised window, or brings it to the front, while it may be shared.
    virtual void focus_shared_window(const SharedWindow& window) = 0;
};

}  // namespace tovrick::host
