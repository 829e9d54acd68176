#include "link/glue/lane_handshake_stream.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <utility>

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
    // Never more than the frame still needs, so no byte past it is read.
    while (!in_body_) {
        auto n = co_await recv_.read_some(std::span(len_).subspan(len_have_));
        if (!n) co_return std::unexpected(StreamFailure{StreamFault::failed, n.error()});
        if (*n == 0) {
            // A lane that ends between frames ends cleanly; inside one it was cut.
            const bool between = len_have_ == 0;
            len_have_ = 0;
            if (between) co_return std::unexpected(StreamFailure{StreamFault::ended, Error{"the stream ended"}});
            co_return std::unexpected(StreamFailure{StreamFault::failed, Error{"stream closed"}});
        }
        len_have_ += *n;
        if (len_have_ < len_.size()) continue;
        len_have_ = 0;
        const auto length = static_cast<std::uint32_t>(get_le(len_.data(), 4));
        if (length > max_body) co_return std::unexpected(StreamFailure{StreamFault::failed, proto::frame_too_large(length)});
        body_.assign(length, 0);
        body_have_ = 0;
        in_body_ = true;
    }
    while (body_have_ < body_.size()) {
        auto n = co_await recv_.read_some(std::span(body_).subspan(body_have_));
        if (!n) co_return std::unexpected(StreamFailure{StreamFault::failed, n.error()});
        if (*n == 0) {
            in_body_ = false;
            co_return std::unexpected(StreamFailure{StreamFault::failed, Error{"stream closed"}});
        }
        body_have_ += *n;
    }
    in_body_ = false;
    co_return std::exchange(body_, {});
}

}  // namespace tovrick::link
