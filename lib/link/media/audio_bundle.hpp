#pragma once

// Audio datagram payloads that repeat the most recent earlier packets, so that a
// receiver recovers a packet whose own datagram was lost.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "link/media/media_header.hpp"

namespace tovrick::link {

inline constexpr std::size_t kAudioPacketMax = 963;
inline constexpr std::size_t kAudioBundleMax = 967;

// The sender's recent packets, newest first.
struct AudioHistory {
    std::deque<Bytes> packets;
};

// The receiver's newest accepted packet, and the first seq it accepted at that capture
// time: the packets of one capture time span less than half the seq space, so the
// wrapping seq order among them stays a true order and no packet is accepted twice.
struct AudioReceiveState {
    bool any = false;
    std::uint64_t last_capture_us = 0;
    std::uint32_t last_seq = 0;
    std::uint32_t first_seq = 0;
};

// The bundle: [u32 LE length][packet] records, oldest first, `packet` last; nothing
// when `packet` is over 963 bytes (it is then neither sent nor remembered).
std::optional<Bytes> bundle_audio_datagram(AudioHistory& history, Bytes packet);

// Appends the packets not accepted before to `out` and returns how many of them were
// recovered (came from a record other than the last). A malformed payload is dropped whole.
std::size_t parse_audio_bundle(AudioReceiveState& state, std::span<const std::uint8_t> payload,
                               std::deque<Bytes>& out);

}  // namespace tovrick::link
