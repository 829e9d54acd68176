#pragma once

// The binary messages between the console and the program; integers little-endian.

#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "proto/clipboard_files_msg.hpp"

namespace tovrick::link {

// The first u32 of a remote-read answer; never a channel number.
inline constexpr std::uint32_t kRemoteReadChannel = 0xFFFFFFFF;
// The status of a successful file-data or remote-read answer.
inline constexpr std::uint32_t kFileDataOk = 0xFFFFFFFF;

namespace console_binary {
// [1][sid][seq] or [1][sid][seq][stream]: the console showed a video frame.
struct FrameAck {
    std::uint32_t sid = 0;
    std::uint32_t seq = 0;
    std::uint8_t stream = 0;
    bool operator==(const FrameAck&) const = default;
};
// [2][sid][packet]: one encoded microphone packet, a view into the received message.
struct MicPacket {
    std::uint32_t sid = 0;
    std::span<const std::uint8_t> packet;
};
// [3][req][status][data]: the console's answer to a fileRead request.
struct FileData {
    std::uint32_t req = 0;
    std::expected<std::span<const std::uint8_t>, proto::FileError> data;
};
}  // namespace console_binary

// What a binary message from the console is; monostate for anything else, which is ignored.
using ConsoleBinary =
    std::variant<std::monostate, console_binary::FrameAck, console_binary::MicPacket, console_binary::FileData>;

ConsoleBinary parse_console_binary(std::span<const std::uint8_t> message);

// The status word's meaning: success, or a file error by position or by number.
std::expected<void, proto::FileError> file_data_status(std::uint32_t status);

// `packet` behind the 4 bytes of `ch`, in the same buffer.
void prefix_channel(std::vector<std::uint8_t>& packet, std::uint32_t ch);

// [FFFFFFFF][req][status] and, on success, the data: the answer to a remoteRead call.
std::vector<std::uint8_t> remote_read_answer(std::uint32_t req,
                                             const std::expected<std::span<const std::uint8_t>, proto::FileError>& data);

}  // namespace tovrick::link
