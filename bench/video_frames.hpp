#pragma once

// One video-like stream as the video lanes send it: a frame per lane stream.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>

#include <cstdint>
#include <memory>
#include <vector>

#include "link/lanes/lane_table.hpp"
#include "link/lanes/open_lane.hpp"

namespace tovrick::bench {

namespace asio = boost::asio;
using namespace tovrick::link;

inline constexpr std::size_t kFrameBytes = 40000;  // a 60 fps stream at about 19 Mbit/s
inline constexpr int kFramesPerRound = 60;

// Runs `io` in 1 ms slices of real time until `done` holds; false after `limit`.
template <class Done>
bool run_until(asio::io_context& io, Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        io.restart();
        io.run_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline asio::awaitable<void> send_frames(std::shared_ptr<LaneConnection> lanes, std::shared_ptr<Clock> clock,
                                  std::uint64_t id, int frames, std::shared_ptr<int> failed) {
    const std::vector<std::uint8_t> frame(kFrameBytes, 0x5a);
    for (int i = 0; i < frames; ++i) {
        auto lane = co_await open_lane(*lanes, *clock, id, video_lane(0));
        if (!lane) {
            ++*failed;
            co_return;
        }
        auto written = co_await (*lane)->write_all(frame);
        if (!written) ++*failed;
        (*lane)->finish();
    }
}

inline asio::awaitable<void> receive_frames(LaneSet* lanes, std::shared_ptr<std::size_t> bytes, std::shared_ptr<int> frames) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (auto lane = co_await lanes->video[0].receive()) {
        for (;;) {
            auto n = co_await lane->stream->read_some(buffer);
            if (!n || *n == 0) break;
            *bytes += *n;
        }
        ++*frames;
    }
}

}  // namespace tovrick::bench
