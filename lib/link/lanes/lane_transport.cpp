/*
 * By default a buffer write hands the bytes after the skipped prefix to write_all, with the skip
 * clamped to the buffer's size.
 */
#include "link/lanes/lane_transport.hpp"

#include <algorithm>

namespace tovrick::link {

boost::asio::awaitable<Result<void>> LaneSendStream::write_buffer(std::vector<std::uint8_t> buffer, std::size_t skip) {
    const auto bytes = std::span<const std::uint8_t>(buffer).subspan(std::min(skip, buffer.size()));
    co_return co_await write_all(bytes);
}

}  // namespace tovrick::link
