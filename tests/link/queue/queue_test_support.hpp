#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "link/queue/session_queue.hpp"

namespace tovrick::link::test {

// A frame of `n` bytes in all whose first body byte is `tag`.
inline SharedFrame frame_of(std::size_t n, std::uint8_t tag = 0) {
    proto::Bytes bytes(n, 0);
    const std::size_t body = n >= 4 ? n - 4 : 0;
    for (std::size_t i = 0; i < 4 && i < n; ++i) bytes[i] = static_cast<std::uint8_t>(body >> (8 * i));
    if (n > 4) bytes[4] = tag;
    return std::make_shared<const proto::Bytes>(std::move(bytes));
}

inline QueuedFrame ordered(std::uint8_t tag, FrameClass c = FrameClass::Control, std::size_t n = 16) {
    return {proto::SendClass::Ordered, 0, c, frame_of(n, tag)};
}
inline QueuedFrame latest(std::uint8_t key, std::uint8_t tag) {
    return {proto::SendClass::Slot, key, FrameClass::Control, frame_of(16, tag)};
}
inline QueuedFrame supersede(std::uint8_t key, std::uint8_t tag) {
    return {proto::SendClass::OrderedClearSlot, key, FrameClass::Control, frame_of(16, tag)};
}

// Takes everything a class yields until it ends or would wait, as the tags.
struct Taker {
    boost::asio::io_context& io;
    std::shared_ptr<SessionQueue> queue;
    FrameClass frame_class;
    std::vector<std::uint8_t> tags;
    bool ended = false;

    void start() {
        boost::asio::co_spawn(
            io,
            [this]() -> boost::asio::awaitable<void> {
                while (auto frame = co_await take_session_frame(*queue, frame_class)) tags.push_back((**frame)[4]);
                ended = true;
            },
            boost::asio::detached);
    }
};

}  // namespace tovrick::link::test
