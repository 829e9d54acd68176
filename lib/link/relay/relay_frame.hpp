#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tovrick::link {

using Bytes = std::vector<std::uint8_t>;

// The tag byte that heads every relay frame; one frame is one binary WebSocket message.
enum class RelayTag : std::uint8_t {
    first_data = 1,
    first_finish = 2,
    open = 3,
    data = 4,
    finish = 5,
    reset = 6,
    stop = 7,
    datagram = 8,
    close = 9,
};

inline constexpr std::size_t kMaxRelayChunk = 65536;
inline constexpr std::size_t kMaxRelayDatagram = 65535;
// The largest frame of all: a Data frame's tag, id and a full chunk.
inline constexpr std::size_t kMaxRelayFrame = 1 + 4 + kMaxRelayChunk;

namespace frame {
struct FirstData { std::span<const std::uint8_t> data; };
struct FirstFinish {};
struct Open { std::uint32_t id; };
struct Data { std::uint32_t id; std::span<const std::uint8_t> data; };
struct Finish { std::uint32_t id; };
struct Reset { std::uint32_t id; std::uint32_t code; };
struct Stop { std::uint32_t id; std::uint32_t code; };
struct Datagram { std::span<const std::uint8_t> data; };
struct Close { std::uint32_t code; std::string reason; };
}  // namespace frame

// A decoded frame; its byte spans borrow from the message it was decoded from.
using RelayFrame = std::variant<frame::FirstData, frame::FirstFinish, frame::Open, frame::Data, frame::Finish,
                                frame::Reset, frame::Stop, frame::Datagram, frame::Close>;

// nullopt for a message the receiver ignores: empty, an unknown tag (traced at debug
// level) or a body shorter than its tag needs. Bytes beyond the defined fields are ignored.
std::optional<RelayFrame> decode_relay_frame(std::span<const std::uint8_t> message);

Bytes encode_first_data(std::span<const std::uint8_t> data);
Bytes encode_first_finish();
Bytes encode_open(std::uint32_t id);
Bytes encode_data(std::uint32_t id, std::span<const std::uint8_t> data);
Bytes encode_finish(std::uint32_t id);
Bytes encode_reset(std::uint32_t id, std::uint32_t code);
Bytes encode_stop(std::uint32_t id, std::uint32_t code);
Bytes encode_datagram(std::span<const std::uint8_t> data);
Bytes encode_close(std::uint32_t code, std::string_view reason);

inline bool is_close_frame(const Bytes& f) { return !f.empty() && f[0] == static_cast<std::uint8_t>(RelayTag::close); }

}  // namespace tovrick::link
