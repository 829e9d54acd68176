#pragma once

// The cursor reports of one session: each stream tells the controller how the cursor
// shows, and each distinct shape's image is sent once and referred to afterwards.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "host/capture/frame_slot.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::host {

// How the session send queue took a message.
enum class CursorSend : std::uint8_t { accepted, full, closed };
using CursorSender = std::function<CursorSend(const proto::HostMsg&)>;

// The slot's cursor fields, copied under its mutex.
struct CursorSlotView {
    std::uint64_t cursor_changes = 0;
    CursorVisibilityCode visibility;
    bool on_display = true;
    SharedCursorShape shape;
    std::uint64_t shape_generation = 0;
};
CursorSlotView read_cursor_fields(FrameSlot& slot);

// One encoder thread's progress: the shape generation it handled and whether a cursor
// message is still to be sent.
struct StreamCursor {
    std::uint64_t handled_generation = 0;
    bool pending = false;
};

enum class CursorUpdate : std::uint8_t { sent, pending, closed };

// A well-distributed 64-bit hash of a shape's size, hot spot and pixels.
std::uint64_t cursor_shape_hash(const proto::CursorShape& shape);

class CursorState {
public:
    static constexpr std::size_t kShapeSlots = 32;

    // The cursor update of `stream`; sends through `send` under the state's mutex.
    CursorUpdate update(std::uint8_t stream, StreamCursor& progress, const CursorSlotView& slot,
                        const CursorSender& send);

    // The session shows `count` streams; an owner beyond them is forgotten.
    void set_stream_count(std::size_t count);

    std::optional<std::uint8_t> owner();
    std::optional<proto::CursorRef> last_reference();

private:
    struct ShapeEntry {
        bool in_use = false;
        std::uint64_t hash = 0;
        std::uint64_t last_use = 0;
        std::uint64_t generation = 0;
    };

    // False when another stream reports the cursor.
    bool take_ownership(std::uint8_t stream, bool on_display);
    // The reference of the slot's shape, sending its image first when the table lacks it.
    CursorSend refer_to_shape(const proto::CursorShape& shape, const CursorSender& send);
    std::size_t entry_to_replace() const;

    std::mutex mutex_;
    std::optional<proto::CursorRef> last_reference_;
    std::array<ShapeEntry, kShapeSlots> shapes_{};
    std::uint64_t use_counter_ = 0;
    std::size_t stream_count_ = 1;
    std::optional<std::uint8_t> owner_;
};

}  // namespace tovrick::host
