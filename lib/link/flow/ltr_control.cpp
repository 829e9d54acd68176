#include "link/flow/ltr_control.hpp"

namespace tovrick::link {

std::uint64_t LtrControl::pack() const noexcept {
    return std::uint64_t{keyframe} | std::uint64_t{mark} << 8 | std::uint64_t{mark_slot} << 16 |
           std::uint64_t{use} << 24 | std::uint64_t{use_slot} << 32;
}

LtrControl LtrControl::unpack(std::uint64_t word) noexcept {
    const auto byte = [word](int i) { return static_cast<std::uint8_t>(word >> (8 * i)); };
    return LtrControl{byte(0) != 0, byte(1) != 0, byte(2), byte(3) != 0, byte(4)};
}

std::string LtrReport::text() const {
    return "LtrReport { marked: " + (marked ? std::to_string(*marked) : std::string("none")) +
           ", used: " + std::to_string(used) + " }";
}

std::optional<std::uint32_t> header_reference(const FrameRef& ref, bool keyframe, ReferencePolicy policy) noexcept {
    if (keyframe || ref.has_ref == 0) return std::nullopt;
    if (policy == ReferencePolicy::recovery_frames_only && !ref.ltr_recovery) return std::nullopt;
    return ref.ref_frame;
}

}  // namespace tovrick::link
