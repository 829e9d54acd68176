#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "link/relay/relay_frame.hpp"

namespace tovrick::link {

// One WebSocket message as the relay sees it.
struct WsMessage {
    enum class Kind { binary, text, ping, pong, close };
    Kind kind = Kind::binary;
    Bytes data;
};

// The reading half of a message transport (the WebSocket, or an in-memory pair in tests).
class MessageSource {
public:
    virtual ~MessageSource() = default;
    // The next message; nullopt at the end of the stream.
    virtual boost::asio::awaitable<Result<std::optional<WsMessage>>> read() = 0;
    // For transports that handle control frames themselves: `listener` runs on each one
    // received, so that it still counts as activity.
    virtual void on_control_frame(std::function<void()> listener) { (void)listener; }
};

// The writing half. Each send is written and flushed before it completes.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual boost::asio::awaitable<Result<void>> send(WsMessage::Kind kind, std::span<const std::uint8_t> data) = 0;
    // Sends a Close message without payload and closes the writing half; failures ignored.
    virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace tovrick::link
