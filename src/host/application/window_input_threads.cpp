#include "host/application/window_input_threads.hpp"

#include <system_error>

#include "base/trace.hpp"
#include "host/application/window_rules.hpp"
#include "platform/thread_name/thread_name.hpp"

namespace tovrick::host {

namespace {
constexpr std::string_view kTarget = "tovrick_host::input";
}  // namespace

WindowInjectThread::WindowInjectThread(std::shared_ptr<SharedWindow> window, platform::WindowSystem& windows,
                                       DesktopInjector& desktop, std::function<void(const SharedWindow&)> focus)
    : injector_(std::move(window), windows, desktop, std::move(focus)), thread_([this] { run(); }) {}

WindowInjectThread::~WindowInjectThread() {
    stop();
    thread_.join();
}

void WindowInjectThread::send(WindowInputCommand command) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            commands_.push_back(std::move(command));
            wake_.notify_one();
            return;
        }
    }
    trace::warn(kTarget, "the input thread is gone, this controller's input will be ignored");
}

void WindowInjectThread::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    commands_.clear();
    wake_.notify_one();
}

void WindowInjectThread::run() {
    platform::name_current_thread("tovrick-inject");
    while (true) {
        WindowInputCommand command;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !commands_.empty(); });
            if (stopping_) break;
            command = std::move(commands_.front());
            commands_.pop_front();
        }
        if (auto* batch = std::get_if<window_input::Batch>(&command)) {
            for (const auto& event : batch->events) injector_.inject(event);
        } else if (std::holds_alternative<window_input::Release>(command)) {
            injector_.release_all();
        }
    }
    injector_.release_all();
}

std::unique_ptr<WindowInputThread> WindowInputThreads::start_window_inject_thread(std::shared_ptr<SharedWindow> window) {
    auto focus = [this](const SharedWindow& w) { focus_shared_window(w); };
    try {
        return std::make_unique<WindowInjectThread>(std::move(window), windows_, desktop_, std::move(focus));
    } catch (const std::system_error& e) {
        trace::warn(kTarget, std::string("can't start the input thread, this controller's input will be ignored: ") +
                                 e.what());
        return nullptr;
    }
}

void WindowInputThreads::focus_shared_window(const SharedWindow& window) {
    if (!windows_.on_default_input_desktop() || window.closed.load() || window.failed.load()) return;
    const auto facts = windows_.window_facts(window.handle);
    if (!facts || !is_window_shareable(*facts, window.process)) return;
    if (facts->minimised) return windows_.restore_window(window.handle);
    if (windows_.foreground_window() != window.handle || !facts->enabled) windows_.raise_window(window.handle);
}

}  // namespace tovrick::host
