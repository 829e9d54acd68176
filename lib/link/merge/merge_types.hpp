#pragma once

// The records a path merge and its readers exchange.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tovrick::link {

using Bytes = std::vector<std::uint8_t>;
using MergeInstant = std::chrono::steady_clock::time_point;  // a Clock's time_point

// The lanes that are merged, with the video stream index.
struct MergeLane {
    enum class Kind : std::uint8_t { Control, Bulk, Video };
    Kind kind = Kind::Control;
    std::uint8_t video_index = 0;

    std::string name() const;
    // The largest frame length a reader accepts.
    std::uint32_t max_frame_len() const noexcept;
    // Places in the reader channel: 4 MiB over the largest frame, 2 to 16.
    std::size_t channel_capacity() const noexcept;
};

// Control frames of 64 KiB, bulk of 2 MiB; video leaves room for the largest payload
// the host sends (32 MiB - 24) with its 30-byte header and the seal.
inline constexpr std::uint32_t kControlMergeFrameMax = 65536;
inline constexpr std::uint32_t kBulkMergeFrameMax = 2097152;
inline constexpr std::uint32_t kVideoMergeFrameMax = 33554432 + 30;

// Where a reader's stream comes from.
struct ReaderKind {
    enum class Path : std::uint8_t { Relay, Direct, Frame };
    Path path = Path::Relay;
    bool direct = false;      // Frame: a stream of the direct path
    std::uint64_t reader = 0; // Frame: the reader's number

    bool is_direct() const noexcept { return path == Path::Direct || (path == Path::Frame && direct); }
    std::string name() const;
};

struct ReaderEnd {};

// What a reader hands in: one frame, the end of its stream, or its failure.
struct ReaderItem {
    std::variant<Bytes, ReaderEnd, Error> result = ReaderEnd{};
    std::uint64_t arrival_us = 0;
    std::chrono::nanoseconds stall{0};
    ReaderKind kind;
};

struct Delivered {
    Bytes plaintext;
    std::uint64_t time_us = 0;
    bool direct = false;
};
struct Skipped {
    std::uint64_t time_us = 0;
    std::uint32_t frame = 0;
};
struct Missing {
    std::uint32_t decoded = 0;
};
struct Waiting {
    std::uint32_t decoded = 0;
};

using MergedItem = std::variant<Delivered, Skipped, Missing, Waiting>;

// Received and late video packets since the session last collected them.
class VideoPacketCounts {
public:
    void count(bool late) {
        const std::lock_guard lock(mutex_);
        ++received_;
        if (late) ++late_;
    }
    // (received, late), reset to zero.
    std::pair<std::uint32_t, std::uint32_t> take() {
        const std::lock_guard lock(mutex_);
        return {std::exchange(received_, 0), std::exchange(late_, 0)};
    }

private:
    std::mutex mutex_;
    std::uint32_t received_ = 0;
    std::uint32_t late_ = 0;
};

}  // namespace tovrick::link
