#pragma once

// Which top-level windows a controller may be offered, and how each is described to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_system/window_system.hpp"
#include "proto/cursor.hpp"

namespace tovrick::host {

// A window of the offered list.
struct WindowEntry {
    platform::WindowHandle handle = 0;
    std::uint32_t process = 0;
    proto::AppWindow description;
    bool operator==(const WindowEntry&) const = default;
};

inline constexpr std::size_t kMaxOfferedWindows = 96;
// Titles are cut to this many UTF-16 units, as a 161-unit buffer with its terminator.
inline constexpr std::size_t kMaxTitleUnits = 160;

// A window named by its process that is shown and is neither a desktop part nor on
// another virtual desktop.
bool is_window_shareable(const platform::WindowFacts& facts, std::uint32_t process);
bool is_window_shareable(platform::WindowSystem& windows, platform::WindowHandle window, std::uint32_t process);

// The title a controller sees: ill-formed UTF-8 replaced, cut to 160 UTF-16 units,
// trimmed of white space.
std::string window_title_text(std::string_view raw);

// Only a shareable window with a title and a non-empty rectangle is described.
std::optional<proto::AppWindow> describe_window(platform::WindowSystem& windows, platform::WindowHandle window,
                                                std::uint32_t process, std::uint32_t id);

// The windows of other processes that can be described, in the window system's order, at
// most 96, each with id 0. Blocking: run it on a blocking worker.
std::vector<WindowEntry> enumerate_windows(platform::WindowSystem& windows);

}  // namespace tovrick::host
