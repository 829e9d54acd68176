#pragma once

// The cursor's visibility and cached images, and the shareable application windows.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "record_fields.hpp"

namespace tovrick::proto {

enum class CursorVisibilityValue : std::uint8_t { Hidden, Outside, Inside };
using CursorVisibility = OpenEnum<CursorVisibilityValue, 3>;

// Names a cached cursor image: a slot (0 to 31) and the image's generation in it.
struct CursorRef {
    std::uint8_t slot = 0;
    std::uint64_t generation = 0;
    static constexpr std::string_view type_name = "CursorRef";
    static auto fields() { return std::tuple{req(&CursorRef::slot, "slot"), req(&CursorRef::generation, "generation")}; }
    bool operator==(const CursorRef&) const = default;
};

// One cursor image, `width` x `height` RGBA pixels. The decoder does not check the
// pixel count against the size; the receiver does (cursor_shape_is_consistent).
struct CursorShape {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t hot_x = 0;
    std::uint16_t hot_y = 0;
    Bytes rgba;
    static constexpr std::string_view type_name = "CursorShape";
    static auto fields() {
        return std::tuple{req(&CursorShape::width, "width"), req(&CursorShape::height, "height"),
                          req(&CursorShape::hot_x, "hot_x"), req(&CursorShape::hot_y, "hot_y"),
                          req(&CursorShape::rgba, "rgba")};
    }
    bool operator==(const CursorShape&) const = default;
};

// A non-empty image whose pixels are exactly width x height x 4 bytes; computed in
// 64 bits.
constexpr bool cursor_shape_is_consistent(const CursorShape& shape) noexcept {
    const std::uint64_t pixels = std::uint64_t{shape.width} * shape.height;
    return pixels != 0 && shape.rgba.size() == pixels * 4;
}

struct AppWindow {
    std::uint32_t id = 0;
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static constexpr std::string_view type_name = "AppWindow";
    static auto fields() {
        return std::tuple{req(&AppWindow::id, "id"), req(&AppWindow::title, "title"), req(&AppWindow::width, "width"),
                          req(&AppWindow::height, "height")};
    }
    bool operator==(const AppWindow&) const = default;
};

enum class ApplicationsStateValue : std::uint8_t { choose, closed, locked, active, inactive, minimized, failed };
using ApplicationsState = OpenEnum<ApplicationsStateValue, 7>;
inline constexpr std::array<std::string_view, 7> kApplicationsStateNames{"choose",   "closed",    "locked", "active",
                                                                         "inactive", "minimized", "failed"};

}  // namespace tovrick::proto
