#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tovrick::link {

// The bytes of a text constant, for mixing labels into keys and transcripts.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tovrick::link
