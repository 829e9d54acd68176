#include "host/encoder/ltr_control_word.hpp"

namespace tovrick::host {

std::uint32_t ltr_control_word(const link::LtrControl& c) noexcept {
    return std::uint32_t{c.mark} | std::uint32_t{c.mark_slot} << 8 | std::uint32_t{c.use} << 16 |
           std::uint32_t{c.use_slot} << 24;
}

link::LtrControl ltr_control_from_word(std::uint32_t word) noexcept {
    const auto byte = [word](int i) { return static_cast<std::uint8_t>(word >> (8 * i)); };
    return link::LtrControl{false, byte(0) == 1, byte(1), byte(2) == 1, byte(3)};
}

}  // namespace tovrick::host
