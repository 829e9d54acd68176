#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <variant>

#include "base/bounded_queue.hpp"
#include "link/clock/clock.hpp"
#include "link/quic/stream.hpp"
#include "link/relay/relay_close.hpp"
#include "link/relay/relay_frame.hpp"
#include "link/stream/stream_error.hpp"

namespace tovrick::link {

class RelayConnection;

namespace event {
// `chunk` from `skip` on: the reader hands a received message on without copying it.
struct Data { Bytes chunk; std::size_t skip = 0; };
struct Finish {};
struct Reset { std::uint32_t code; };
}  // namespace event

// What the relay reader delivers to one receive half, in frame order.
using RelayStreamEvent = std::variant<event::Data, event::Finish, event::Reset>;
using RelayEventQueue = BoundedQueue<RelayStreamEvent>;

inline constexpr std::size_t kRelayStreamQueue = 256;
std::shared_ptr<RelayEventQueue> new_relay_channel(boost::asio::any_io_executor executor,
                                                   std::size_t capacity = kRelayStreamQueue);

// The relay's first stream, a relay stream named by its id, or a QUIC stream.
enum class RelayStreamKind { first, by_id, quic };

template <class E>
using StreamResult = std::expected<void, E>;

// The send half of a stream whichever transport carries it: the relay's first stream, a
// relay stream this side opened, or a QUIC stream (used on its endpoint's strand).
// Releasing an unfinished half finishes it.
class LinkSendStream {
public:
    LinkSendStream(std::shared_ptr<RelayConnection> conn, RelayStreamKind kind, std::uint32_t id,
                   std::shared_ptr<StopNotifier> stop, std::int32_t priority);
    explicit LinkSendStream(quic::SendStream stream);
    LinkSendStream(LinkSendStream&&) noexcept = default;
    LinkSendStream& operator=(LinkSendStream&&) noexcept;
    ~LinkSendStream();

    boost::asio::awaitable<StreamResult<StreamWriteError>> write_all(std::span<const std::uint8_t> bytes);
    // Cut into data frames of at most 65536 bytes; waits while the relay's queue is full.
    boost::asio::awaitable<StreamResult<StreamWriteError>> write_chunks(Bytes bytes);
    // Whether a write may go on: finished, then stopped, then the connection's close.
    StreamResult<StreamWriteError> write_check() const;
    // Half-close; never waits, never fails.
    void finish();
    StreamResult<StreamWriteError> reset(std::uint32_t code);
    // Sends `piece.chunk` from `piece.skip` on. On a relay kind with room for the frame
    // head in front of the data the head is written there and the buffer itself becomes
    // the frame, so forwarded data is never copied; otherwise as write_all. At most one
    // chunk of data.
    boost::asio::awaitable<StreamResult<StreamWriteError>> write_piece(event::Data piece);
    // The same for a buffer of our own, from `skip` on.
    boost::asio::awaitable<StreamResult<StreamWriteError>> write_buffer(Bytes buffer, std::size_t skip);
    // Bytes a relay frame head takes in front of the data; 0 on QUIC.
    std::size_t frame_head_size() const;
    // Relay kinds keep it for the queue choice; QUIC schedules by it.
    void set_priority(std::int32_t priority);

    // The relay stream's id; the low 32 bits of a QUIC stream's.
    std::uint32_t id() const { return id_; }
    RelayStreamKind kind() const { return kind_; }

private:
    enum class QueueChoice { undecided, normal, low };
    BoundedQueue<Bytes>& latched_queue();
    Bytes data_frame(std::span<const std::uint8_t> piece) const;
    // Waits for room in the latched queue (or a stop) and queues one frame.
    boost::asio::awaitable<StreamResult<StreamWriteError>> queue_frame(Bytes& frame);
    void release();

    std::shared_ptr<RelayConnection> conn_;
    RelayStreamKind kind_;
    std::uint32_t id_;
    std::shared_ptr<StopNotifier> stop_;
    std::int32_t priority_;
    bool finished_ = false;
    QueueChoice choice_ = QueueChoice::undecided;
    quic::SendStream quic_;
    // Made at the first write and kept: a write per frame needs no bell of its own.
    DoorbellPtr bell_;
};

// The receive half of the relay's first stream, of a relay stream the peer opened, or of
// a QUIC stream. Releasing it before its end stops it with code 0.
class LinkRecvStream {
public:
    LinkRecvStream(std::shared_ptr<RelayConnection> conn, RelayStreamKind kind, std::uint32_t id,
                   std::shared_ptr<RelayEventQueue> queue);
    explicit LinkRecvStream(quic::RecvStream stream);
    LinkRecvStream(LinkRecvStream&&) noexcept = default;
    LinkRecvStream& operator=(LinkRecvStream&&) noexcept;
    ~LinkRecvStream();

    // Fills exactly `out`; an end before that is "stream closed".
    boost::asio::awaitable<StreamResult<StreamReadError>> read_exact(std::span<std::uint8_t> out);
    // As read_exact, but nullopt once `deadline` passes on `clock` (the caller's own error).
    // A QUIC stream that misses the deadline is stopped with code 0 to end its read.
    boost::asio::awaitable<std::optional<StreamResult<StreamReadError>>> read_exact_until(
        std::span<std::uint8_t> out, Clock& clock, Clock::time_point deadline);
    // The next available bytes, at most out.size(); 0 at the end of the stream.
    boost::asio::awaitable<std::expected<std::size_t, StreamReadError>> read_some(std::span<std::uint8_t> out);
    // The next received bytes as an owned buffer, data from `skip` on, with at least
    // `headroom` bytes in front of the data where the transport allows (a relay chunk
    // keeps its own frame head); nullopt at the end of the stream, never empty.
    boost::asio::awaitable<std::expected<std::optional<event::Data>, StreamReadError>> read_piece(
        std::size_t headroom);
    void stop(std::uint32_t code);

    std::uint32_t id() const { return id_; }
    RelayStreamKind kind() const { return kind_; }

private:
    std::size_t take_buffered(std::span<std::uint8_t> out);
    boost::asio::awaitable<bool> next_event();
    void take_event(std::optional<RelayStreamEvent>& ev);
    void release();
    boost::asio::awaitable<std::optional<StreamResult<StreamReadError>>> quic_read_exact_until(
        std::span<std::uint8_t> out, Clock& clock, Clock::time_point deadline);

    std::shared_ptr<RelayConnection> conn_;
    RelayStreamKind kind_;
    std::uint32_t id_;
    std::shared_ptr<RelayEventQueue> queue_;
    Bytes buffered_;
    std::size_t offset_ = 0;
    bool finished_ = false;
    bool stopped_ = false;
    std::optional<std::uint32_t> reset_code_;
    quic::RecvStream quic_;
};

}  // namespace tovrick::link
