#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "framing.hpp"

namespace tovrick::proto {

enum class FrameStatus : std::uint8_t {
    frame,     // a length (read_len) or a whole body (read_frame) arrived
    end,       // the stream ended cleanly before the first byte of a frame
    too_long,  // the length read exceeds the maximum; no body byte was read
};

struct FrameRead {
    FrameStatus status;
    std::uint32_t length = 0;  // the length read, for frame and too_long

    bool operator==(const FrameRead&) const = default;
};

// "message too large: {n} bytes"
Error frame_too_large(std::uint32_t length);

// Reads frames from one stream. Progress lives in the reader, not in the coroutine,
// so a read that is abandoned midway resumes where it stopped when called again.
// `Stream` offers Asio's async_read_some completing with (error_code, size_t).
class FrameReader {
public:
    explicit FrameReader(std::uint32_t max_length) noexcept : max_(max_length) {}

    std::uint32_t max_length() const noexcept { return max_; }
    // The limit for lengths read from now on; a body already begun keeps its length.
    void set_max_length(std::uint32_t max_length) noexcept { max_ = max_length; }

    template <class Stream>
    boost::asio::awaitable<Result<FrameRead>> read_len(Stream& stream);

    // Reads one body into `buffer`, whose whole content it becomes. The buffer grows
    // as bytes arrive rather than on the peer's word, and keeps its capacity.
    template <class Stream>
    boost::asio::awaitable<Result<FrameRead>> read_frame(Stream& stream, Bytes& buffer);

private:
    static constexpr std::size_t kChunk = 65536;

    static Error io_error(const boost::system::error_code& ec) { return Error::wrap("io", Error{ec.message()}); }
    static Error early_eof() { return Error::wrap("io", Error{"early eof"}); }

    std::uint32_t max_;
    std::array<std::uint8_t, kFrameHeaderSize> len_bytes_{};
    std::size_t len_have_ = 0;
    bool in_body_ = false;
    std::uint32_t body_len_ = 0;
};

template <class Stream>
boost::asio::awaitable<Result<FrameRead>> FrameReader::read_len(Stream& stream) {
    namespace asio = boost::asio;
    while (len_have_ < kFrameHeaderSize) {
        auto [ec, n] = co_await stream.async_read_some(
            asio::buffer(len_bytes_.data() + len_have_, kFrameHeaderSize - len_have_), asio::as_tuple(asio::use_awaitable));
        len_have_ += n;
        if (n > 0) continue;
        if (ec == asio::error::eof || !ec) {
            if (len_have_ == 0) co_return FrameRead{FrameStatus::end, 0};
            len_have_ = 0;
            co_return std::unexpected(early_eof());
        }
        co_return std::unexpected(io_error(ec));  // progress kept, as for the body
    }
    len_have_ = 0;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i) n |= static_cast<std::uint32_t>(len_bytes_[i]) << (8 * i);
    if (n > max_) co_return FrameRead{FrameStatus::too_long, n};
    co_return FrameRead{FrameStatus::frame, n};
}

template <class Stream>
boost::asio::awaitable<Result<FrameRead>> FrameReader::read_frame(Stream& stream, Bytes& buffer) {
    namespace asio = boost::asio;
    if (!in_body_) {
        auto len = co_await read_len(stream);
        if (!len || len->status != FrameStatus::frame) co_return len;
        in_body_ = true;
        body_len_ = len->length;
        buffer.clear();
    }
    while (buffer.size() < body_len_) {
        const std::size_t have = buffer.size();
        const std::size_t want = std::min<std::size_t>(body_len_ - have, std::max(kChunk, have));
        buffer.resize(have + want);
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer.data() + have, want),
                                                       asio::as_tuple(asio::use_awaitable));
        buffer.resize(have + n);
        if (n > 0) continue;
        if (ec == asio::error::eof || !ec) {
            in_body_ = false;
            co_return std::unexpected(early_eof());
        }
        // Progress is kept: after a cancelled read the next call resumes this body.
        co_return std::unexpected(io_error(ec));
    }
    in_body_ = false;
    co_return FrameRead{FrameStatus::frame, body_len_};
}

}  // namespace tovrick::proto
