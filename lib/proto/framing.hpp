#pragma once

#include <cstdint>
#include <limits>
#include <utility>

#include "cbor_codec.hpp"

namespace tovrick::proto {

using cbor::Bytes;

// Maximum body lengths that the readers of each kind of stream accept.
inline constexpr std::uint32_t kServerFrameMax = 65536;
inline constexpr std::uint32_t kHandshakeFrameMax = 16384;
inline constexpr std::uint32_t kControlLaneFrameMax = 65536;
inline constexpr std::uint32_t kBulkLaneFrameMax = 2097152;
inline constexpr std::uint32_t kVideoLaneFrameMax = 33554456;  // 32 MiB + 24
inline constexpr std::uint32_t kFilesLaneFrameMax = 262168;    // 256 KiB + 24

inline constexpr std::size_t kFrameHeaderSize = 4;

// Appends one frame to `buf`: a 4-byte little-endian body length, then the body that
// `write_body(cbor::Writer&)` encodes. The length is filled in after the body is
// written, so the body is never copied.
template <class WriteBody>
void append_frame(Bytes& buf, WriteBody&& write_body) {
    const std::size_t at = buf.size();
    buf.insert(buf.end(), kFrameHeaderSize, 0);
    cbor::Writer w(buf);
    std::forward<WriteBody>(write_body)(w);
    const std::size_t n = buf.size() - at - kFrameHeaderSize;
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i) buf[at + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// One message as one frame.
template <class T>
void append_message_frame(Bytes& buf, const T& message) {
    append_frame(buf, [&](cbor::Writer& w) { cbor::encode(w, message); });
}

}  // namespace tovrick::proto
