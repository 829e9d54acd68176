#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <utility>
#include <vector>

#include "link/clock/clock.hpp"
#include "link/secure/handshake_stream.hpp"
#include "proto/frame_reader.hpp"

namespace tovrick::link {

// A HandshakeStream over any Asio stream pair (relay, QUIC or socket streams). A passed
// deadline (on `clock`) cancels the pending operation; the frame being read stays in the
// object, so a later read resumes it with no byte lost.
template <class RecvStream, class SendStream>
class AsioHandshakeStream final : public HandshakeStream {
public:
    AsioHandshakeStream(RecvStream& recv, SendStream& send, Clock& clock) : recv_(recv), send_(send), clock_(clock) {}

    boost::asio::awaitable<HandshakeIoResult<void>> write_all(std::span<const std::uint8_t> bytes,
                                                         std::chrono::milliseconds deadline) override {
        using namespace boost::asio::experimental::awaitable_operators;
        namespace asio = boost::asio;
        auto raced = co_await (asio::async_write(send_, asio::buffer(bytes.data(), bytes.size()),
                                                 asio::as_tuple(asio::use_awaitable)) ||
                               clock_.sleep_for(deadline));
        if (raced.index() == 1) co_return std::unexpected(StreamFailure{StreamFault::timed_out, Error{"timed out"}});
        const auto [ec, written] = std::get<0>(raced);
        if (ec) co_return std::unexpected(StreamFailure{StreamFault::failed, Error::wrap("io", Error{ec.message()})});
        co_return HandshakeIoResult<void>{};
    }

    boost::asio::awaitable<HandshakeIoResult<std::vector<std::uint8_t>>> read_frame(
        std::uint32_t max_body, std::chrono::milliseconds deadline) override {
        using namespace boost::asio::experimental::awaitable_operators;
        namespace asio = boost::asio;
        reader_.set_max_length(max_body);
        auto raced = co_await (reader_.read_frame(recv_, body_) || clock_.sleep_for(deadline));
        if (raced.index() == 1) co_return std::unexpected(StreamFailure{StreamFault::timed_out, Error{"timed out"}});
        auto read = std::move(std::get<0>(raced));
        if (!read) co_return std::unexpected(StreamFailure{StreamFault::failed, read.error()});
        switch (read->status) {
            case proto::FrameStatus::frame: co_return std::exchange(body_, {});
            case proto::FrameStatus::end:
                co_return std::unexpected(StreamFailure{StreamFault::ended, Error{"the stream ended"}});
            case proto::FrameStatus::too_long: break;
        }
        co_return std::unexpected(StreamFailure{StreamFault::failed, proto::frame_too_large(read->length)});
    }

private:
    RecvStream& recv_;
    SendStream& send_;
    Clock& clock_;
    proto::FrameReader reader_{0};
    std::vector<std::uint8_t> body_;
};

}  // namespace tovrick::link
