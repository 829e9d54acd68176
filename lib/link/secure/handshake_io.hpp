#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/secure/handshake_records.hpp"
#include "link/secure/handshake_stream.hpp"

namespace tovrick::link {

// Largest CBOR body of any handshake message, and the Noise message buffer.
inline constexpr std::uint32_t max_handshake_message = 16384;
// Every read and every write of the handshake has this deadline of its own.
inline constexpr std::chrono::milliseconds handshake_io_deadline = std::chrono::seconds(10);
// The end-to-end protocol version both sides write into the introduction and verdict.
inline constexpr std::uint16_t e2e_protocol_version = 1;

inline constexpr std::string_view secure_trace_target = "tovrick_link::secure";

// Prologue label, pattern (u32 LE) and, with pairing, the SPAKE2 message with its length.
std::vector<std::uint8_t> noise_prologue(const HandshakeInit& init);

// The unsealed confirmation: length 1 and an empty CBOR map, with room for sealing.
std::vector<std::uint8_t> empty_map_frame();

// Writes one HandshakeReply as a session frame.
boost::asio::awaitable<Result<void>> write_handshake_message(HandshakeStream& stream, const HandshakeReply& reply,
                                                             std::chrono::milliseconds deadline);
// Writes a HandshakeReply that carries only `refusal`.
boost::asio::awaitable<Result<void>> send_handshake_message(HandshakeStream& stream, HandshakeRefusal refusal,
                                                            std::chrono::milliseconds deadline);
// Reads the next handshake frame body of at most max_handshake_message bytes.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> await_handshake_reply(HandshakeStream& stream,
                                                                                std::chrono::milliseconds deadline);
// Writes the sealed confirmation frame.
boost::asio::awaitable<Result<void>> confirmation_writer(HandshakeStream& stream,
                                                         std::span<const std::uint8_t> sealed_frame,
                                                         std::chrono::milliseconds deadline);

// Writes a frame that is already built, naming a passed deadline with `timeout_text`.
boost::asio::awaitable<Result<void>> write_handshake_frame(HandshakeStream& stream,
                                                           std::span<const std::uint8_t> frame,
                                                           std::chrono::milliseconds deadline,
                                                           std::string_view timeout_text);

}  // namespace tovrick::link
