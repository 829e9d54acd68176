#include "link/net/control_stream.hpp"

namespace tovrick::link {

boost::asio::awaitable<std::expected<void, StreamWriteError>> control_write_all(ControlSend& stream,
                                                                                std::span<const std::uint8_t> bytes) {
    auto op = std::visit([&](auto& s) { return s.write_all(bytes); }, stream);
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::expected<std::size_t, StreamReadError>> control_read_some(ControlRecv& stream,
                                                                                      std::span<std::uint8_t> out) {
    auto op = std::visit([&](auto& s) { return s.read_some(out); }, stream);
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::expected<void, StreamReadError>> control_read_exact(ControlRecv& stream,
                                                                                std::span<std::uint8_t> out) {
    auto op = std::visit([&](auto& s) { return s.read_exact(out); }, stream);
    co_return co_await std::move(op);
}

}  // namespace tovrick::link
