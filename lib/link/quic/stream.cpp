#include "link/quic/stream.hpp"

#include <algorithm>

#include "link/quic/connection.hpp"
#include "link/quic/stream_state.hpp"

namespace tovrick::link::quic {

using boost::asio::awaitable;

SendStream::SendStream(std::shared_ptr<Connection> conn, std::shared_ptr<StreamState> state)
    : conn_(std::move(conn)), state_(std::move(state)) {}

SendStream& SendStream::operator=(SendStream&& o) noexcept {
    if (this != &o) {
        if (conn_ && state_ && !state_->send_finished && !state_->fin_queued) (void)conn_->finish(*state_);
        conn_ = std::move(o.conn_);
        state_ = std::move(o.state_);
    }
    return *this;
}

SendStream::~SendStream() {
    if (conn_) conn_->check_strand();
    if (conn_ && state_ && !state_->send_finished && !state_->fin_queued) (void)conn_->finish(*state_);
}

std::int64_t SendStream::id() const { return state_->id; }

awaitable<std::expected<void, StreamWriteError>> SendStream::write_all(std::span<const std::uint8_t> bytes) {
    // Named first: g++ 12 destroys a temporary twice when it goes by value into a coroutine
    // inside a co_await.
    std::vector<std::uint8_t> chunk(bytes.begin(), bytes.end());
    co_return co_await conn_->write_chunk(*state_, std::move(chunk));
}

awaitable<std::expected<void, StreamWriteError>> SendStream::write_chunk(std::vector<std::uint8_t> chunk) {
    co_return co_await conn_->write_chunk(*state_, std::move(chunk));
}

awaitable<std::expected<void, StreamWriteError>> SendStream::write_buffer(std::vector<std::uint8_t> buffer,
                                                                          std::size_t skip) {
    if (skip == 0) co_return co_await conn_->write_chunk(*state_, std::move(buffer));
    const auto rest = std::span<const std::uint8_t>(buffer).subspan(std::min(skip, buffer.size()));
    co_return co_await write_all(rest);
}

std::expected<void, StreamWriteError> SendStream::finish() { return conn_->finish(*state_); }

std::expected<void, StreamWriteError> SendStream::reset(std::uint32_t code) { return conn_->reset(*state_, code); }

std::expected<void, StreamWriteError> SendStream::write_check() const {
    if (auto e = conn_->write_error(*state_)) return std::unexpected(*e);
    if (state_->send_finished || state_->fin_queued)
        return std::unexpected(StreamWriteError{StreamWriteError::ClosedStream{}});
    return {};
}

void SendStream::set_priority(std::int32_t priority) { conn_->set_priority(*state_, priority); }

awaitable<std::expected<void, StreamWriteError>> SendStream::flushed() {
    auto conn = conn_;
    auto state = state_;
    while (!conn->send_acked(*state)) {
        if (auto e = conn->write_error(*state)) co_return std::unexpected(*e);
        if (state->send_finished && !state->fin_handed)
            co_return std::unexpected(StreamWriteError{StreamWriteError::ClosedStream{}});
        co_await state->send_signal.wait();
    }
    co_return std::expected<void, StreamWriteError>{};
}

RecvStream::RecvStream(std::shared_ptr<Connection> conn, std::shared_ptr<StreamState> state)
    : conn_(std::move(conn)), state_(std::move(state)) {}

RecvStream& RecvStream::operator=(RecvStream&& o) noexcept {
    if (this != &o) {
        if (conn_ && state_) conn_->stop(*state_, 0);
        conn_ = std::move(o.conn_);
        state_ = std::move(o.state_);
    }
    return *this;
}

RecvStream::~RecvStream() {
    if (conn_) conn_->check_strand();
    if (conn_ && state_) conn_->stop(*state_, 0);
}

std::int64_t RecvStream::id() const { return state_->id; }

awaitable<std::expected<std::size_t, StreamReadError>> RecvStream::read_some(std::span<std::uint8_t> buf) {
    co_return co_await conn_->read_some(*state_, buf);
}

awaitable<std::expected<void, StreamReadError>> RecvStream::read_exact(std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        auto n = co_await conn_->read_some(*state_, buf.subspan(got));
        if (!n) co_return std::unexpected(n.error());
        if (*n == 0) co_return std::unexpected(StreamReadError{StreamReadError::ClosedStream{}});
        got += *n;
    }
    co_return std::expected<void, StreamReadError>{};
}

void RecvStream::stop(std::uint32_t code) { conn_->stop(*state_, code); }

}  // namespace tovrick::link::quic
