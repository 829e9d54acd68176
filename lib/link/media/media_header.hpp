#pragma once

// The header in front of every video, cursor and audio packet.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tovrick::link {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kMediaVideo = 1;
inline constexpr std::uint8_t kMediaCursor = 2;
inline constexpr std::uint8_t kMediaAudio = 3;

inline constexpr std::size_t kMediaHeaderLen = 24;
inline constexpr std::size_t kMediaHeaderWithRefLen = 30;
// Room every builder leaves for sealing: the tag and the counter.
inline constexpr std::size_t kSealRoom = 24;

inline constexpr std::uint8_t kVideoKeyframe = 0x01;
inline constexpr std::uint8_t kAudioStreamStart = 0x01;
inline constexpr std::uint8_t kExtensionReference = 1;

// Video and audio header fields; `reference` is the video reference extension.
struct MediaHeader {
    std::uint8_t kind = kMediaVideo;
    std::uint8_t flags = 0;
    std::uint8_t codec = 0;
    std::uint32_t seq = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t stream = 0;
    std::uint64_t capture_us = 0;
    std::optional<std::uint32_t> reference;

    // 24 bytes, or 30 with the reference extension.
    Bytes encode() const;

    bool operator==(const MediaHeader&) const = default;
};

// Whether `packet` starts with a plausible header of the given kind: at least 4 bytes,
// header length between 24 and the packet's length.
bool is_media_packet(std::span<const std::uint8_t> packet, std::uint8_t kind);

std::uint32_t media_seq(std::span<const std::uint8_t> packet);
std::uint64_t media_capture_us(std::span<const std::uint8_t> packet);

// The first type-1 extension of length 4 between byte 24 and the header length, if any;
// the walk stops at the first record that does not fit.
std::optional<std::uint32_t> media_reference(std::span<const std::uint8_t> packet);

}  // namespace tovrick::link
