#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/queue/frame_queue.hpp"
#include "link/queue/queued_frame.hpp"

namespace tovrick::link {

// Room that sealing adds to a frame: the sealed body is n - 4 + 24 bytes.
inline constexpr std::size_t kSealedBodyGrowth = 20;
inline constexpr std::size_t kControlFrameLimit = 65536;  // sealed, per frame
inline constexpr std::size_t kBulkFrameLimit = 2097152;   // sealed, per frame
inline constexpr std::size_t kBulkByteBudget = 4194304;   // queued in order, bulk class
inline constexpr std::size_t kMaxOrderedFrames = 32;      // per class
inline constexpr std::size_t kControlSlots = 7;           // keys 0 to 6

enum class EnqueueError : std::uint8_t { Full, Closed, OverBudget };

std::string_view enqueue_error_text(EnqueueError error) noexcept;
inline Error to_error(EnqueueError error) { return Error{std::string(enqueue_error_text(error))}; }

struct SessionEntry {
    proto::SendClass kind = proto::SendClass::Ordered;
    std::uint8_t key = 0;
    SharedFrame bytes;
};

// The host session's send queue: class 0 (control, seven newest-value slots) and
// class 1 (bulk, no slots), each emptied by its own writer.
class SessionQueue {
public:
    explicit SessionQueue(boost::asio::any_io_executor executor);

    FrameQueue<SessionEntry>& of(FrameClass frame_class) noexcept {
        return frame_class == FrameClass::Control ? control_ : bulk_;
    }

private:
    FrameQueue<SessionEntry> control_;
    FrameQueue<SessionEntry> bulk_;
};

// What producers hold; cheap to copy to any thread. When the last copy goes, both
// classes learn that no producer is left (`release_session_queue`).
class SessionQueueHandle {
public:
    explicit SessionQueueHandle(std::shared_ptr<SessionQueue> queue);

    const std::shared_ptr<SessionQueue>& queue() const noexcept { return producers_->queue; }

private:
    struct Producers {
        explicit Producers(std::shared_ptr<SessionQueue> q) : queue(std::move(q)) {}
        Producers(const Producers&) = delete;
        Producers& operator=(const Producers&) = delete;
        ~Producers();
        std::shared_ptr<SessionQueue> queue;
    };
    std::shared_ptr<Producers> producers_;
};

// Queues one frame for its class without waiting, or says why not; a refused frame is
// released. Safe from any thread.
std::expected<void, EnqueueError> enqueue_frame(const SessionQueueHandle& handle, QueuedFrame frame);

// The writer's side: the next frame of the class by the take order, or nothing when
// the class has ended. Waits while the class is empty.
boost::asio::awaitable<std::optional<SharedFrame>> take_session_frame(SessionQueue& queue, FrameClass frame_class);

// Both classes: no producer is left; each writer sends what is queued, then ends.
void release_session_queue(SessionQueue& queue);

// The writer's end of its class: closed for good, everything in it discarded.
void drain_session_queue(SessionQueue& queue, FrameClass frame_class);

}  // namespace tovrick::link
