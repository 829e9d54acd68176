#include "link/controller/cursor_cache.hpp"

#include <algorithm>

namespace tovrick::link {

std::optional<Bytes> CursorCache::image(const proto::host_msg::CursorImage& message) {
    const auto& ref = message.reference;
    if (ref.slot >= kCursorSlots || !proto::cursor_shape_is_consistent(message.image)) return std::nullopt;
    auto& slot = slots_[ref.slot];
    if (slot && slot->generation >= ref.generation) return std::nullopt;
    slot = Slot{message.image, ref.generation, false};
    if (current_ && *current_ == ref) return packet_with_pixels(ref.slot);
    return std::nullopt;
}

Bytes CursorCache::cursor(const proto::host_msg::Cursor& message) {
    visibility_ = static_cast<std::uint8_t>(std::min<std::uint64_t>(message.visibility.wire(), 255));
    if (!message.reference || message.reference->slot >= kCursorSlots) {
        current_.reset();
        return packet_without_shape();
    }
    const auto& ref = *message.reference;
    current_ = ref;
    const auto& slot = slots_[ref.slot];
    if (!slot || slot->generation != ref.generation) return packet_without_shape();
    if (!slot->sent) return packet_with_pixels(ref.slot);
    return build_media_packet(CursorUpdate{visibility_, ref.slot, CursorShape::delivered, {}});
}

Bytes CursorCache::packet_without_shape() const {
    return build_media_packet(CursorUpdate{visibility_, 0, CursorShape::unknown, {}});
}

Bytes CursorCache::packet_with_pixels(std::uint8_t index) {
    auto& slot = *slots_[index];
    slot.sent = true;
    const auto& s = slot.shape;
    return build_media_packet(
        CursorUpdate{visibility_, index, CursorShape::image, CursorImage{s.rgba, s.width, s.height, s.hot_x, s.hot_y}});
}

}  // namespace tovrick::link
