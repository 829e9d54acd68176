#include "link/relay/relay_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

#include "link/relay/relay_connection.hpp"

namespace tovrick::link {
namespace {

StreamWriteError write_lost(const std::optional<RelayClose>& close) {
    return {StreamWriteError::ConnectionLost{relay_error_text(close)}};
}

}  // namespace

std::shared_ptr<RelayEventQueue> new_relay_channel(boost::asio::any_io_executor executor, std::size_t capacity) {
    return std::make_shared<RelayEventQueue>(std::move(executor), capacity);
}

LinkSendStream::LinkSendStream(std::shared_ptr<RelayConnection> conn, RelayStreamKind kind, std::uint32_t id,
                               std::shared_ptr<StopNotifier> stop, std::int32_t priority)
    : conn_(std::move(conn)), kind_(kind), id_(id), stop_(std::move(stop)), priority_(priority) {}

LinkSendStream::LinkSendStream(quic::SendStream stream)
    : kind_(RelayStreamKind::quic), id_(static_cast<std::uint32_t>(stream.id())), priority_(0), quic_(std::move(stream)) {}

LinkSendStream& LinkSendStream::operator=(LinkSendStream&& other) noexcept {
    if (this != &other) {
        release();
        conn_ = std::move(other.conn_);
        kind_ = other.kind_;
        id_ = other.id_;
        stop_ = std::move(other.stop_);
        priority_ = other.priority_;
        finished_ = other.finished_;
        choice_ = other.choice_;
        quic_ = std::move(other.quic_);
        bell_ = std::move(other.bell_);
    }
    return *this;
}

LinkSendStream::~LinkSendStream() { release(); }

void LinkSendStream::release() {
    if (!conn_) return;
    finish();
    if (kind_ == RelayStreamKind::by_id) conn_->unregister_stop(id_);
    conn_.reset();
}

BoundedQueue<Bytes>& LinkSendStream::latched_queue() {
    if (choice_ == QueueChoice::undecided)
        choice_ = (kind_ == RelayStreamKind::first || priority_ > 0) ? QueueChoice::normal : QueueChoice::low;
    return choice_ == QueueChoice::normal ? conn_->normal_queue() : conn_->low_queue();
}

Bytes LinkSendStream::data_frame(std::span<const std::uint8_t> piece) const {
    return kind_ == RelayStreamKind::first ? encode_first_data(piece) : encode_data(id_, piece);
}

void LinkSendStream::set_priority(std::int32_t priority) {
    priority_ = priority;
    if (kind_ == RelayStreamKind::quic) quic_.set_priority(priority);
}

StreamResult<StreamWriteError> LinkSendStream::write_check() const {
    if (kind_ == RelayStreamKind::quic) return quic_.write_check();
    if (finished_) return std::unexpected(StreamWriteError{StreamWriteError::ClosedStream{}});
    if (auto code = stop_->code()) return std::unexpected(StreamWriteError{StreamWriteError::Stopped{*code}});
    if (auto closed = conn_->close_record()) return std::unexpected(write_lost(closed));
    return {};
}

boost::asio::awaitable<StreamResult<StreamWriteError>> LinkSendStream::write_chunks(Bytes bytes) {
    if (kind_ == RelayStreamKind::quic) co_return co_await quic_.write_chunk(std::move(bytes));
    const std::span<const std::uint8_t> view(bytes);
    co_return co_await write_all(view);
}

// Each piece is copied once, into its frame; the caller's bytes stay borrowed until then.
boost::asio::awaitable<StreamResult<StreamWriteError>> LinkSendStream::write_all(std::span<const std::uint8_t> bytes) {
    if (kind_ == RelayStreamKind::quic) co_return co_await quic_.write_all(bytes);
    if (auto ok = write_check(); !ok) co_return ok;
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t n = std::min(kMaxRelayChunk, bytes.size() - offset);
        Bytes frame = data_frame(bytes.subspan(offset, n));
        auto queued = co_await queue_frame(frame);
        if (!queued) co_return queued;
        offset += n;
    }
    co_return StreamResult<StreamWriteError>{};
}

boost::asio::awaitable<StreamResult<StreamWriteError>> LinkSendStream::queue_frame(Bytes& frame) {
    auto& queue = latched_queue();
    if (!bell_) {
        bell_ = std::make_shared<Doorbell>(conn_->executor());
        queue.watch_room(bell_);
        stop_->watch(bell_);
    }
    const DoorbellPtr bell = bell_;
    while (true) {
        if (kind_ == RelayStreamKind::by_id) {
            if (auto code = stop_->code()) {
                finished_ = true;
                co_return std::unexpected(StreamWriteError{StreamWriteError::Stopped{*code}});
            }
            if (stop_->released()) co_return std::unexpected(StreamWriteError{StreamWriteError::ClosedStream{}});
        }
        const QueueOffer o = queue.try_push(frame);
        if (o == QueueOffer::taken) co_return StreamResult<StreamWriteError>{};
        if (o == QueueOffer::closed) co_return std::unexpected(write_lost(conn_->close_record()));
        co_await bell->wait();
    }
}

std::size_t LinkSendStream::frame_head_size() const {
    switch (kind_) {
        case RelayStreamKind::first: return 1;
        case RelayStreamKind::by_id: return 5;
        case RelayStreamKind::quic: return 0;
    }
    return 0;
}

boost::asio::awaitable<StreamResult<StreamWriteError>> LinkSendStream::write_piece(event::Data piece) {
    const std::size_t skip = std::min(piece.skip, piece.chunk.size());
    const std::size_t n = piece.chunk.size() - skip;
    const std::span<const std::uint8_t> data = std::span<const std::uint8_t>(piece.chunk).subspan(skip);
    if (kind_ == RelayStreamKind::quic) {
        if (skip == 0) co_return co_await quic_.write_chunk(std::move(piece.chunk));
        co_return co_await quic_.write_all(data);
    }
    const std::size_t head = frame_head_size();
    if (skip < head || n > kMaxRelayChunk) co_return co_await write_all(data);
    if (auto ok = write_check(); !ok) co_return ok;
    if (n == 0) co_return StreamResult<StreamWriteError>{};
    Bytes frame = std::move(piece.chunk);
    if (skip > head) frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(skip - head));
    if (kind_ == RelayStreamKind::first) {
        frame[0] = static_cast<std::uint8_t>(RelayTag::first_data);
    } else {
        frame[0] = static_cast<std::uint8_t>(RelayTag::data);
        for (std::size_t i = 0; i < 4; ++i) frame[1 + i] = static_cast<std::uint8_t>(id_ >> (8 * i));
    }
    co_return co_await queue_frame(frame);
}

boost::asio::awaitable<StreamResult<StreamWriteError>> LinkSendStream::write_buffer(Bytes buffer, std::size_t skip) {
    event::Data piece{std::move(buffer), skip};
    co_return co_await write_piece(std::move(piece));
}

void LinkSendStream::finish() {
    if (finished_) return;
    finished_ = true;
    // A QUIC finish fails only on a stream that is already closed, which is no news here.
    if (kind_ == RelayStreamKind::quic) {
        (void)quic_.finish();
        return;
    }
    conn_->send_control(latched_queue(), kind_ == RelayStreamKind::first ? encode_first_finish() : encode_finish(id_));
}

StreamResult<StreamWriteError> LinkSendStream::reset(std::uint32_t code) {
    if (kind_ == RelayStreamKind::quic) {
        finished_ = true;
        return quic_.reset(code);
    }
    if (finished_) return {};
    finished_ = true;
    if (kind_ == RelayStreamKind::by_id) {
        conn_->unregister_stop(id_);
        conn_->send_control(conn_->normal_queue(), encode_reset(id_, code));
    }
    return {};
}

LinkRecvStream::LinkRecvStream(std::shared_ptr<RelayConnection> conn, RelayStreamKind kind, std::uint32_t id,
                               std::shared_ptr<RelayEventQueue> queue)
    : conn_(std::move(conn)), kind_(kind), id_(id), queue_(std::move(queue)) {}

LinkRecvStream::LinkRecvStream(quic::RecvStream stream)
    : kind_(RelayStreamKind::quic), id_(static_cast<std::uint32_t>(stream.id())), quic_(std::move(stream)) {}

LinkRecvStream& LinkRecvStream::operator=(LinkRecvStream&& other) noexcept {
    if (this != &other) {
        release();
        conn_ = std::move(other.conn_);
        kind_ = other.kind_;
        id_ = other.id_;
        queue_ = std::move(other.queue_);
        buffered_ = std::move(other.buffered_);
        offset_ = other.offset_;
        finished_ = other.finished_;
        stopped_ = other.stopped_;
        reset_code_ = other.reset_code_;
        quic_ = std::move(other.quic_);
    }
    return *this;
}

LinkRecvStream::~LinkRecvStream() { release(); }

void LinkRecvStream::release() {
    if (!conn_) return;
    if (!finished_ && !stopped_ && !reset_code_) stop(0);
    conn_.reset();
}

void LinkRecvStream::stop(std::uint32_t code) {
    if (kind_ == RelayStreamKind::quic) return quic_.stop(code);
    if (stopped_ || finished_) return;
    stopped_ = true;
    queue_->close_receiving();
    if (kind_ == RelayStreamKind::by_id) conn_->send_control(conn_->normal_queue(), encode_stop(id_, code));
}

std::size_t LinkRecvStream::take_buffered(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), buffered_.size() - offset_);
    if (n > 0) std::memcpy(out.data(), buffered_.data() + offset_, n);
    offset_ += n;
    return n;
}

// Records one event (nullopt: the queue's end) in the buffer and the flags.
void LinkRecvStream::take_event(std::optional<RelayStreamEvent>& ev) {
    if (!ev) {
        finished_ = true;
    } else if (auto* d = std::get_if<event::Data>(&*ev)) {
        buffered_ = std::move(d->chunk);
        offset_ = std::min(d->skip, buffered_.size());
    } else if (auto* r = std::get_if<event::Reset>(&*ev)) {
        reset_code_ = r->code;
        finished_ = true;
    } else {
        finished_ = true;
    }
}

// Takes the next event; false at the end of the queue.
boost::asio::awaitable<bool> LinkRecvStream::next_event() {
    std::optional<RelayStreamEvent> ev = co_await queue_->receive();
    take_event(ev);
    co_return ev.has_value();
}

boost::asio::awaitable<std::optional<StreamResult<StreamReadError>>> LinkRecvStream::read_exact_until(
    std::span<std::uint8_t> out, Clock& clock, Clock::time_point deadline) {
    if (kind_ == RelayStreamKind::quic) co_return co_await quic_read_exact_until(out, clock, deadline);
    auto bell = std::make_shared<Doorbell>(conn_->executor());
    queue_->watch_data(bell);
    Alarm alarm(clock, bell);
    std::size_t filled = 0;
    bool queue_ended = false;
    while (true) {
        filled += take_buffered(out.subspan(filled));
        if (filled == out.size()) co_return StreamResult<StreamReadError>{};
        if (reset_code_) co_return std::unexpected(StreamReadError{StreamReadError::Reset{*reset_code_}});
        if (finished_) {
            if (auto closed = conn_->close_record(); closed && queue_ended)
                co_return std::unexpected(StreamReadError{StreamReadError::ConnectionLost{relay_error_text(*closed)}});
            co_return std::unexpected(StreamReadError{StreamReadError::ClosedStream{}});
        }
        std::optional<RelayStreamEvent> ev = queue_->try_pop();
        if (ev || queue_->ended()) {
            queue_ended = !ev;
            take_event(ev);
            continue;
        }
        if (clock.now() >= deadline) co_return std::nullopt;
        alarm.arm(deadline);
        co_await bell->wait();
    }
}

// A QUIC read has no deadline of its own: a watcher stops the stream when the deadline
// passes first, which ends the read.
boost::asio::awaitable<std::optional<StreamResult<StreamReadError>>> LinkRecvStream::quic_read_exact_until(
    std::span<std::uint8_t> out, Clock& clock, Clock::time_point deadline) {
    if (clock.now() >= deadline) co_return std::nullopt;
    struct Watch {
        bool done = false;
        bool expired = false;
    };
    auto watch = std::make_shared<Watch>();
    const auto executor = co_await boost::asio::this_coro::executor;
    auto bell = std::make_shared<Doorbell>(executor);
    // However the read ends, a cancellation included, the watcher learns of it before it
    // could touch the stream or the clock again: both may be gone by then.
    struct EndWatch {
        Watch& watch;
        Doorbell& bell;
        ~EndWatch() {
            watch.done = true;
            bell.ring();
        }
    } end_watch{*watch, *bell};
    clock.ring_at(deadline, bell);
    boost::asio::co_spawn(
        executor,
        [](std::shared_ptr<Watch> w, DoorbellPtr b, quic::RecvStream* s, Clock& c,
           Clock::time_point at) -> boost::asio::awaitable<void> {
            while (!w->done) {
                if (c.now() >= at) {
                    w->expired = true;
                    s->stop(0);
                    co_return;
                }
                co_await b->wait();
            }
        }(watch, bell, &quic_, clock, deadline),
        boost::asio::detached);
    auto r = co_await quic_.read_exact(out);
    if (!r && watch->expired) co_return std::nullopt;
    co_return r;
}

boost::asio::awaitable<StreamResult<StreamReadError>> LinkRecvStream::read_exact(std::span<std::uint8_t> out) {
    if (kind_ == RelayStreamKind::quic) co_return co_await quic_.read_exact(out);
    std::size_t filled = 0;
    while (true) {
        filled += take_buffered(out.subspan(filled));
        if (filled == out.size()) co_return StreamResult<StreamReadError>{};
        if (reset_code_) co_return std::unexpected(StreamReadError{StreamReadError::Reset{*reset_code_}});
        if (finished_) co_return std::unexpected(StreamReadError{StreamReadError::ClosedStream{}});
        const bool more = co_await next_event();
        if (!more) {
            if (auto closed = conn_->close_record())
                co_return std::unexpected(StreamReadError{StreamReadError::ConnectionLost{relay_error_text(*closed)}});
            co_return std::unexpected(StreamReadError{StreamReadError::ClosedStream{}});
        }
    }
}

boost::asio::awaitable<std::expected<std::size_t, StreamReadError>> LinkRecvStream::read_some(
    std::span<std::uint8_t> out) {
    if (out.empty()) co_return 0;
    if (kind_ == RelayStreamKind::quic) co_return co_await quic_.read_some(out);
    while (true) {
        if (const std::size_t n = take_buffered(out); n > 0) co_return n;
        if (reset_code_) co_return std::unexpected(StreamReadError{StreamReadError::Reset{*reset_code_}});
        if (finished_) co_return 0;
        const bool more = co_await next_event();
        if (!more) {
            if (auto closed = conn_->close_record())
                co_return std::unexpected(StreamReadError{StreamReadError::ConnectionLost{relay_error_text(*closed)}});
            co_return 0;
        }
    }
}

boost::asio::awaitable<std::expected<std::optional<event::Data>, StreamReadError>> LinkRecvStream::read_piece(
    std::size_t headroom) {
    using Piece = std::optional<event::Data>;
    if (kind_ == RelayStreamKind::quic) {
        Bytes buf(headroom + kMaxRelayChunk);
        auto r = co_await quic_.read_some(std::span(buf).subspan(headroom));
        if (!r) co_return std::unexpected(r.error());
        if (*r == 0) co_return Piece{};
        buf.resize(headroom + *r);
        // A short read does not keep a whole chunk's memory while it waits in a queue.
        if (*r < kMaxRelayChunk / 2) buf.shrink_to_fit();
        co_return Piece{event::Data{std::move(buf), headroom}};
    }
    while (true) {
        if (offset_ < buffered_.size()) {
            event::Data piece{std::exchange(buffered_, {}), offset_};
            offset_ = 0;
            co_return Piece{std::move(piece)};
        }
        if (reset_code_) co_return std::unexpected(StreamReadError{StreamReadError::Reset{*reset_code_}});
        if (finished_) co_return Piece{};
        const bool more = co_await next_event();
        if (!more) {
            if (auto closed = conn_->close_record())
                co_return std::unexpected(StreamReadError{StreamReadError::ConnectionLost{relay_error_text(*closed)}});
            co_return Piece{};
        }
    }
}

}  // namespace tovrick::link
