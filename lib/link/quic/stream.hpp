#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "link/stream/stream_error.hpp"

namespace tovrick::link::quic {

class Connection;
struct StreamState;

// The sending half of a QUIC stream. Used by one task at a time, on the endpoint's strand.
// Dropping an unfinished handle finishes the stream.
class SendStream {
public:
    SendStream() = default;
    SendStream(std::shared_ptr<Connection> conn, std::shared_ptr<StreamState> state);
    SendStream(SendStream&&) noexcept = default;
    SendStream& operator=(SendStream&&) noexcept;
    ~SendStream();

    std::int64_t id() const;
    // Copies the bytes, then writes them as one owned chunk.
    boost::asio::awaitable<std::expected<void, StreamWriteError>> write_all(std::span<const std::uint8_t> bytes);
    // Hands the buffer to the connection without copying; returns once every byte has been
    // given to the protocol machine, so a peer that grants no credit stalls the caller.
    boost::asio::awaitable<std::expected<void, StreamWriteError>> write_chunk(std::vector<std::uint8_t> chunk);
    // `buffer` from `skip` on: handed over as it is when nothing is skipped, else copied.
    boost::asio::awaitable<std::expected<void, StreamWriteError>> write_buffer(std::vector<std::uint8_t> buffer,
                                                                              std::size_t skip);
    std::expected<void, StreamWriteError> finish();
    std::expected<void, StreamWriteError> reset(std::uint32_t code);
    // What a write would fail with now: a peer's stop or a lost connection, then a closed stream.
    std::expected<void, StreamWriteError> write_check() const;
    // 10 before 1 before 0; equal priorities take turns.
    void set_priority(std::int32_t priority);
    // Waits until the peer has acknowledged every byte written and the finish.
    boost::asio::awaitable<std::expected<void, StreamWriteError>> flushed();

private:
    std::shared_ptr<Connection> conn_;
    std::shared_ptr<StreamState> state_;
};

// The receiving half of a QUIC stream. Dropping it before the end stops the stream with 0.
class RecvStream {
public:
    RecvStream() = default;
    RecvStream(std::shared_ptr<Connection> conn, std::shared_ptr<StreamState> state);
    RecvStream(RecvStream&&) noexcept = default;
    RecvStream& operator=(RecvStream&&) noexcept;
    ~RecvStream();

    std::int64_t id() const;
    // Up to `buf.size()` bytes; 0 at the end of the stream.
    boost::asio::awaitable<std::expected<std::size_t, StreamReadError>> read_some(std::span<std::uint8_t> buf);
    // Exactly `buf.size()` bytes; an end before that is `ClosedStream`.
    boost::asio::awaitable<std::expected<void, StreamReadError>> read_exact(std::span<std::uint8_t> buf);
    void stop(std::uint32_t code);

private:
    std::shared_ptr<Connection> conn_;
    std::shared_ptr<StreamState> state_;
};

}  // namespace tovrick::link::quic
