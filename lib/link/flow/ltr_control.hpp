#pragma once

// What the encoder is asked to do with long-term references for one frame, what it
// reports back, and the reference a frame ends up with.

#include <cstdint>
#include <optional>
#include <string>

namespace tovrick::link {

struct LtrControl {
    bool keyframe = false;
    bool mark = false;
    std::uint8_t mark_slot = 0;
    bool use = false;
    std::uint8_t use_slot = 0;

    // One byte per field from the lowest: keyframe, mark, mark slot, use, use slot.
    std::uint64_t pack() const noexcept;
    static LtrControl unpack(std::uint64_t word) noexcept;

    bool operator==(const LtrControl&) const = default;
};

struct LtrReport {
    std::optional<std::uint8_t> marked;
    std::uint16_t used = 0;

    std::string text() const;
    bool operator==(const LtrReport&) const = default;
};

struct FrameRef {
    std::uint32_t frame = 0;
    std::uint32_t has_ref = 0;
    std::uint32_t ref_frame = 0;
    // The reference came from a long-term reference recovery.
    bool ltr_recovery = false;

    bool operator==(const FrameRef&) const = default;
};

// Which frames carry the reference extension of the video header.
enum class ReferencePolicy : std::uint8_t {
    every_referencing_frame,  // every frame that is not a keyframe and has a reference
    recovery_frames_only,     // only long-term reference recoveries
};

// The reference to put into the video header, if any.
std::optional<std::uint32_t> header_reference(const FrameRef& ref, bool keyframe, ReferencePolicy policy) noexcept;

}  // namespace tovrick::link
