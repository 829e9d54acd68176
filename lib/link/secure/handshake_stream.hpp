#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace tovrick::link {

// How a read or write of the handshake ended when it did not succeed.
enum class StreamFault : std::uint8_t {
    timed_out,  // the deadline passed
    ended,      // the peer's stream ended cleanly before a frame began
    failed,     // the stream (or the frame reader) failed; see the error
};

struct StreamFailure {
    StreamFault fault;
    Error error;
};

template <class T>
using HandshakeIoResult = std::expected<T, StreamFailure>;

// The two one-way control lanes of a session as the handshake sees them: frames in,
// bytes out, each operation under its own deadline.
class HandshakeStream {
public:
    virtual ~HandshakeStream() = default;

    // Writes `bytes` whole.
    virtual boost::asio::awaitable<HandshakeIoResult<void>> write_all(std::span<const std::uint8_t> bytes,
                                                                 std::chrono::milliseconds deadline) = 0;
    // Reads the body of the next session frame, refusing bodies over `max_body` bytes.
    virtual boost::asio::awaitable<HandshakeIoResult<std::vector<std::uint8_t>>> read_frame(
        std::uint32_t max_body, std::chrono::milliseconds deadline) = 0;
};

}  // namespace tovrick::link
