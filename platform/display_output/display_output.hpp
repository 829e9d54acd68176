#pragma once

#include <cstdint>
#include <string>

namespace tovrick::platform {

// One attached display: its name and its rectangle on the desktop.
struct DisplayOutput {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    bool operator==(const DisplayOutput&) const = default;
};

}  // namespace tovrick::platform
