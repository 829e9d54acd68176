#pragma once

// What the console sends back about a session's media: acknowledgements of the frames
// it has shown and the technician's microphone packets. Both run on the console's
// loop, one message at a time, and never wait.

#include <cstdint>
#include <span>

#include "link/controller/controller_engine.hpp"

namespace tovrick::link {

// Header length plus payload of one microphone packet, as one audio datagram carries it.
inline constexpr std::size_t kMicPacketMax = 963;

// Trims the stream's frames up to `seq` and records the acknowledgement when `seq` was
// one of them. Ok, also for an unknown frame or stream; `noSession` without the session.
CommandResult ack_video_frame(EngineState& engine, std::uint32_t sid, std::uint8_t stream, std::uint32_t seq);

// Checks the packet and queues it for the session writer, dropping it while the
// microphone is off or the queue is full. Ok unless there is no such session.
CommandResult push_mic_packet(EngineState& engine, std::uint32_t sid, std::span<const std::uint8_t> packet);

}  // namespace tovrick::link
