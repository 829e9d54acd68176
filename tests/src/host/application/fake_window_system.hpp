#pragma once

// A window system whose windows the test lists and changes by hand.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_system/window_system.hpp"

namespace tovrick::host::testing {

inline constexpr std::uint32_t kHostProcess = 4000;

// A shown, titled application window of `process`.
inline platform::WindowFacts app_window(std::uint32_t process, std::string title, std::int32_t w = 800,
                                        std::int32_t h = 600) {
    platform::WindowFacts f;
    f.process = process;
    f.visible = true;
    f.rect = platform::WindowRect{10, 20, 10 + w, 20 + h};
    f.title = std::move(title);
    return f;
}

class FakeWindowSystem final : public platform::WindowSystem {
public:
    bool on_default_input_desktop() override {
        std::lock_guard lock(mutex);
        return default_desktop;
    }
    std::vector<platform::WindowHandle> top_level_windows() override {
        std::lock_guard lock(mutex);
        return order;
    }
    std::optional<platform::WindowFacts> window_facts(platform::WindowHandle window) override {
        std::lock_guard lock(mutex);
        const auto found = facts.find(window);
        if (found == facts.end()) return std::nullopt;
        return found->second;
    }
    std::optional<platform::WindowHandle> foreground_window() override {
        std::lock_guard lock(mutex);
        return foreground;
    }
    std::uint32_t own_process() override { return kHostProcess; }
    void restore_window(platform::WindowHandle window) override {
        std::lock_guard lock(mutex);
        requests.push_back("restore " + std::to_string(window));
    }
    void raise_window(platform::WindowHandle window) override {
        std::lock_guard lock(mutex);
        requests.push_back("raise " + std::to_string(window));
    }

    void add(platform::WindowHandle window, platform::WindowFacts f) {
        std::lock_guard lock(mutex);
        order.push_back(window);
        facts[window] = std::move(f);
    }
    template <class F>
    void change(platform::WindowHandle window, F&& edit) {
        std::lock_guard lock(mutex);
        edit(facts.at(window));
    }

    std::mutex mutex;
    bool default_desktop = true;
    std::optional<platform::WindowHandle> foreground;
    std::vector<platform::WindowHandle> order;
    std::map<platform::WindowHandle, platform::WindowFacts> facts;
    std::vector<std::string> requests;  // restores and raises asked for
};

}  // namespace tovrick::host::testing
