#pragma once

// The peer's side of the server control stream: writing requests, reading the server's
// hello, and the host's reader that hands server messages to the host link.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include <memory>

#include "base/bounded_queue.hpp"
#include "base/error.hpp"
#include "base/trace.hpp"
#include "frame_reader.hpp"
#include "server_msg.hpp"

namespace tovrick::proto {

inline constexpr std::string_view kWireTraceTarget = "tovrick_link::wire";
inline constexpr std::size_t kServerMsgQueueCapacity = 16;

using ServerMsgQueue = BoundedQueue<ServerMsg>;

// Frames the request into a fresh buffer and writes all of it.
template <class Stream>
boost::asio::awaitable<Result<void>> write_server_request(Stream& stream, const ServerRequest& request) {
    Bytes buffer;
    buffer.reserve(64);
    encode_server_request_frame(buffer, request);
    auto [ec, n] = co_await boost::asio::async_write(stream, boost::asio::buffer(buffer),
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)n;
    if (ec) co_return fail("io", Error{ec.message()});
    co_return Result<void>{};
}

// Reads the server's first frame as its hello.
template <class Stream>
boost::asio::awaitable<Result<ServerHello>> read_server_hello(Stream& stream, FrameReader& reader, Bytes& buffer) {
    auto read = co_await reader.read_frame(stream, buffer);
    if (!read) co_return std::unexpected(read.error());
    if (read->status == FrameStatus::end) co_return fail("the server closed the control stream before its hello");
    if (read->status == FrameStatus::too_long) co_return std::unexpected(frame_too_large(read->length));
    auto hello = decode_server_hello(buffer);
    if (!hello) co_return fail("can't read the server hello", Error{hello.error().text()});
    co_return *hello;
}

// The host's reader of its control stream: each decoded message goes on `queue`,
// waiting while it is full. Messages from a newer server are skipped with a trace.
// Ends at the end of the stream, on any read or decode error (which is dropped), or
// when the host link has closed the queue; then closes the queue.
template <class Stream>
boost::asio::awaitable<void> read_server_msg(Stream& stream, std::shared_ptr<ServerMsgQueue> queue) {
    FrameReader reader(kServerFrameMax);
    Bytes buffer;
    while (true) {
        auto read = co_await reader.read_frame(stream, buffer);
        if (!read || read->status != FrameStatus::frame) break;
        auto outcome = decode_server_msg(buffer);
        if (const auto* unknown = std::get_if<cbor::UnknownMessage>(&outcome)) {
            trace::debug(kWireTraceTarget, "skipping a message from a newer version",
                         {{"variant", unknown->variant}, {"len", buffer.size()}});
            continue;
        }
        auto* message = std::get_if<ServerMsg>(&outcome);
        if (!message) break;
        if (!co_await queue->push(std::move(*message))) break;
    }
    queue->close();
}

}  // namespace tovrick::proto
