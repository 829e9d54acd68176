#pragma once

// The window-input service: one "tovrick-inject" thread per shared window, running the
// window's injector on the commands the session sends it.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/application/window_injector.hpp"
#include "host/application/window_input.hpp"

namespace tovrick::host {

class WindowInjectThread final : public WindowInputThread {
public:
    WindowInjectThread(std::shared_ptr<SharedWindow> window, platform::WindowSystem& windows, DesktopInjector& desktop,
                       std::function<void(const SharedWindow&)> focus);
    // Stops the thread and waits for it; what it held is let go first.
    ~WindowInjectThread() override;
    WindowInjectThread(const WindowInjectThread&) = delete;
    WindowInjectThread& operator=(const WindowInjectThread&) = delete;

    void send(WindowInputCommand command) override;
    void stop() override;

private:
    void run();

    WindowInjector injector_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WindowInputCommand> commands_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is there
};

class WindowInputThreads final : public WindowInputService {
public:
    // Both outlive the service and every thread it starts.
    WindowInputThreads(platform::WindowSystem& windows, DesktopInjector& desktop) : windows_(windows), desktop_(desktop) {}

    std::unique_ptr<WindowInputThread> start_window_inject_thread(std::shared_ptr<SharedWindow> window) override;
    void focus_shared_window(const SharedWindow& window) override;

private:
    platform::WindowSystem& windows_;
    DesktopInjector& desktop_;
};

}  // namespace tovrick::host
