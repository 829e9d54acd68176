/*
 * Turns the cursor news of a capture slot into messages for the controller. An encoder thread
 * copies the slot's fields with read_cursor_fields and passes them to CursorState::update with its
 * own progress. The update decides whether the stream may report, sends the shape's image if the
 * table lacks it, then sends the visibility with a reference to the shape. Streams share the
 * table, the owner and the last reference under one mutex.
 */
#include "host/capture/cursor_state.hpp"


namespace tovrick::host {

CursorSlotView read_cursor_fields(FrameSlot& slot) {
    std::lock_guard lock(slot.mutex);
    const SlotState& s = slot.state;
    return {s.cursor_changes, s.cursor_visibility, s.cursor_on_display, s.shape, s.shape_generation};
}

std::uint64_t cursor_shape_hash(const proto::CursorShape& shape) {
    // FNV-1a over the header and the pixels, then a final avalanche (splitmix64).
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::uint8_t byte) { h = (h ^ byte) * 0x100000001b3ull; };
    for (std::uint16_t v : {shape.width, shape.height, shape.hot_x, shape.hot_y}) {
        mix(static_cast<std::uint8_t>(v));
        mix(static_cast<std::uint8_t>(v >> 8));
    }
    for (std::uint8_t byte : shape.rgba) mix(byte);
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

bool CursorState::take_ownership(std::uint8_t stream, bool on_display) {
    if (stream_count_ < 2) return true;
    if (on_display) {
        owner_ = stream;
        return true;
    }
    // Off its display, a stream gives up only its own claim. It may still report while nobody owns
    // the cursor, so a cursor on no display is reported too.
    if (owner_ == stream) owner_.reset();
    return !owner_;
}

std::size_t CursorState::entry_to_replace() const {
    std::size_t oldest = 0;
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
        if (!shapes_[i].in_use) return i;
        if (shapes_[i].last_use < shapes_[oldest].last_use) oldest = i;
    }
    return oldest;
}

CursorSend CursorState::refer_to_shape(const proto::CursorShape& shape, const CursorSender& send) {
    const std::uint64_t hash = cursor_shape_hash(shape);
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
        ShapeEntry& entry = shapes_[i];
        if (!entry.in_use || entry.hash != hash) continue;
        entry.last_use = ++use_counter_;
        last_reference_ = proto::CursorRef{static_cast<std::uint8_t>(i), entry.generation};
        return CursorSend::accepted;
    }
    const std::size_t i = entry_to_replace();
    ShapeEntry& entry = shapes_[i];
    ++use_counter_;
    // The counter grows with each use, so the index together with the generation tells a new shape
    // from the one it replaced.
    entry = {true, hash, use_counter_, use_counter_};
    const proto::CursorRef reference{static_cast<std::uint8_t>(i), entry.generation};
    const CursorSend sent = send(proto::host_msg::CursorImage{reference, shape});
    if (sent != CursorSend::accepted) {
        // The queue didn't take this image, so the entry must not match on the retry; the shape it
        // replaced is gone from the table too.
        entry.in_use = false;
        return sent;
    }
    last_reference_ = reference;
    return sent;
}

CursorUpdate CursorState::update(std::uint8_t stream, StreamCursor& progress, const CursorSlotView& slot,
                                 const CursorSender& send) {
    std::lock_guard lock(mutex_);
    if (!take_ownership(stream, slot.on_display)) {
        // Generation 0 makes the stream refer to the slot's shape afresh once it may report again,
        // as another stream may have changed the last reference meanwhile.
        progress.handled_generation = 0;
        progress.pending = false;
        return CursorUpdate::sent;
    }
    auto outcome = [&](CursorSend sent) {
        if (sent == CursorSend::closed) return CursorUpdate::closed;
        progress.pending = sent == CursorSend::full;
        return progress.pending ? CursorUpdate::pending : CursorUpdate::sent;
    };
    if (slot.shape && slot.shape_generation > progress.handled_generation) {
        if (const CursorSend sent = refer_to_shape(*slot.shape, send); sent != CursorSend::accepted)
            return outcome(sent);
    }
    const auto visibility = proto::CursorVisibility::from_wire(static_cast<std::uint64_t>(slot.visibility.code));
    const CursorSend sent = send(proto::host_msg::Cursor{visibility, last_reference_});
    // Only now is the shape handled: if the image went out but this message met a full queue, the
    // retry finds the hash in the table and sends no second image.
    if (sent == CursorSend::accepted) progress.handled_generation = slot.shape_generation;
    return outcome(sent);
}

void CursorState::set_stream_count(std::size_t count) {
    std::lock_guard lock(mutex_);
    stream_count_ = count;
    if (owner_ && *owner_ >= count) owner_.reset();
}

std::optional<std::uint8_t> CursorState::owner() {
    std::lock_guard lock(mutex_);
    return owner_;
}

std::optional<proto::CursorRef> CursorState::last_reference() {
    std::lock_guard lock(mutex_);
    return last_reference_;
}

}  // namespace tovrick::host
