#pragma once

// The host's cursor images by slot, and the cursor packets the console gets: the
// pixels the first time a slot's image is shown, only the slot after that.

#include <array>
#include <cstdint>
#include <optional>

#include "link/media/media_packets.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::link {

inline constexpr std::size_t kCursorSlots = 32;

class CursorCache {
public:
    // A new image for its slot; the packet to send when the cursor shows it right now.
    std::optional<Bytes> image(const proto::host_msg::CursorImage& message);
    // The cursor's new visibility and shape; always a packet.
    Bytes cursor(const proto::host_msg::Cursor& message);

private:
    struct Slot {
        proto::CursorShape shape;
        std::uint64_t generation = 0;
        bool sent = false;
    };
    Bytes packet_without_shape() const;
    Bytes packet_with_pixels(std::uint8_t slot);

    std::array<std::optional<Slot>, kCursorSlots> slots_;
    std::uint8_t visibility_ = 1;
    std::optional<proto::CursorRef> current_;
};

}  // namespace tovrick::link
