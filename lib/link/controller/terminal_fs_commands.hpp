#pragma once

// Shaping of the console's terminal and file-manager commands before they reach the
// host: sizes clamped, tokens and upload chunks checked, long input cut into pieces.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "link/console/console_values.hpp"
#include "link/controller/session_handle.hpp"
#include "proto/fs_msg.hpp"

namespace tovrick::link {

inline constexpr std::size_t kTerminalInputLimit = 1024 * 1024;
inline constexpr std::size_t kTerminalInputPiece = 16384;
inline constexpr std::size_t kUploadChunkLimit = 256 * 1024;

// 1 to 1000 columns, 1 to 500 rows.
proto::TermSize clamp_term_size(proto::TermSize size);

// The resume record of a terminalOpen: the token must be 32 hexadecimal digits once
// trimmed, else "invalid terminal token".
std::expected<std::optional<proto::Resume>, Problem> terminal_resume(const std::optional<TerminalResume>& resume);

// Terminal input in pieces of 16384 bytes, in order; the first refused piece stops it
// and earlier pieces stay queued. The caller checked the 1 MiB bound.
CommandResult push_terminal_input(CommandQueue& queue, std::uint32_t term, std::string_view data);

// The bytes of an fsUploadChunk's base64, at most 256 KiB.
std::expected<proto::Bytes, Problem> upload_chunk_data(std::string_view base64);

// Queues one file-manager request on the bulk lane, at most 2 MiB framed. Never waits.
CommandResult queue_fs_request(BulkLane& bulk, proto::FsRequest request);

}  // namespace tovrick::link
