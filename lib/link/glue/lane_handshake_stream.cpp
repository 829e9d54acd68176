#include "link/glue/lane_handshake_stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>

#include "link/media/le_bytes.hpp"
#include "proto/frame_reader.hpp"

namespace tovrick::link {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

std::unexpected<StreamFailure> timed_out() { return std::unexpected(StreamFailure{StreamFault::timed_out, Error{"timed out"}}); }

}  // namespace

boost::asio::awaitable<HandshakeIoResult<void>> LaneHandshakeStream::write_all(std::span<const std::uint8_t> bytes,
                                                                         std::chrono::milliseconds deadline) {
    auto raced = co_await (send_.write_all(bytes) || clock_.sleep_until(clock_.now() + deadline));
    if (raced.index() == 1) co_return timed_out();
    auto& written = std::get<0>(raced);
    if (!written) co_return std::unexpected(StreamFailure{StreamFault::failed, written.error()});
    co_return HandshakeIoResult<void>{};
}

boost::asio::awaitable<HandshakeIoResult<std::vector<std::uint8_t>>> LaneHandshakeStream::read_frame(
    std::uint32_t max_body, std::chrono::milliseconds deadline) {
    auto raced = co_await (read_frame_now(max_body) || clock_.sleep_until(clock_.now() + deadline));
    if (raced.index() == 1) co_return timed_out();
    co_return std::move(std::get<0>(raced));
}

boost::asio::awaitable<HandshakeIoResult<std::vector<std::uint8_t>>> LaneHandshakeStream::read_frame_now(
    std::uint32_t max_body) {
    // The first byte on its own, so that a lane ending cleanly between frames is told
    // apart from one cut inside a frame.
    std::array<std::uint8_t, 4> len{};
    auto first = co_await recv_.read_some(std::span(len).first(1));
    if (!first) co_return std::unexpected(StreamFailure{StreamFault::failed, first.error()});
    if (*first == 0) co_return std::unexpected(StreamFailure{StreamFault::ended, Error{"the stream ended"}});
    auto rest = co_await recv_.read_exact(std::span(len).subspan(1));
    if (!rest) co_return std::unexpected(StreamFailure{StreamFault::failed, rest.error()});
    const auto length = static_cast<std::uint32_t>(get_le(len.data(), 4));
    if (length > max_body) co_return std::unexpected(StreamFailure{StreamFault::failed, proto::frame_too_large(length)});
    std::vector<std::uint8_t> body(length);
    auto read = co_await recv_.read_exact(body);
    if (!read) co_return std::unexpected(StreamFailure{StreamFault::failed, read.error()});
    co_return body;
}

}  // namespace tovrick::link
