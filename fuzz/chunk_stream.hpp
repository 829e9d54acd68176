/*
 * Serves a borrowed span of bytes through the async_read_some interface of Asio. A read copies
 * from the front of the span, cuts off what it took and posts its handler, so a read completes
 * only while the io_context runs. The bytes are not copied at construction and must outlive the
 * stream.
 */
#pragma once

// An Asio read stream over fuzz input that hands out at most `chunk` bytes per read, so
// frame readers meet their input cut at every place.

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace tovrick::fuzz {

class ChunkStream {
public:
    using executor_type = boost::asio::io_context::executor_type;

    // A chunk of 0 becomes 1; otherwise a read would yield nothing and report eof with input still
    // left.
    ChunkStream(executor_type executor, std::span<const std::uint8_t> data, std::size_t chunk)
        : executor_(executor), data_(data), chunk_(std::max<std::size_t>(chunk, 1)) {}

    executor_type get_executor() const { return executor_; }

    template <class Buffer, class Token>
    auto async_read_some(const Buffer& buffer, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this, buffer](auto handler) {
                const std::size_t n = std::min({buffer.size(), data_.size(), chunk_});
                if (n > 0) std::memcpy(buffer.data(), data_.data(), n);
                data_ = data_.subspan(n);
                // An empty buffer completes with 0 bytes and no error; eof means the data has run
                // out.
                const boost::system::error_code ec =
                    n == 0 && buffer.size() > 0 ? boost::asio::error::eof : boost::system::error_code{};
                boost::asio::post(executor_, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
            },
            token);
    }

private:
    executor_type executor_;
    std::span<const std::uint8_t> data_;
    std::size_t chunk_;
};

}  // namespace tovrick::fuzz
