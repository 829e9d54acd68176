#pragma once

// The limits the host puts on controller input before the session driver sees it.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "link/host/session/session_command.hpp"
#include "proto/controller_msg.hpp"

namespace tovrick::link {

inline constexpr std::size_t kMaxStreamViews = 4;
inline constexpr std::size_t kMaxClipboardText = 1'048'576;
inline constexpr std::size_t kMaxChatText = 4096;
inline constexpr std::uint8_t kMaxGamepads = 4;

// Frame rate 1..120, bitrate 100..100000 kbps, an unknown codec becomes H.264.
proto::QualitySettings clamp_quality(proto::QualitySettings settings);

// The command a message gives, or nothing when it is dropped (oversized texts are
// logged). Direct, Files and Fs messages are routed before this and give nothing.
std::optional<SessionCommand> filter_controller_msg(proto::ControllerMsg message);

// A Clipboard message first withdraws the peer's file offer and passes on; a Files
// message is consumed, with a ClipboardFiles command when it made a new offer; every
// other message passes on unchanged.
struct FileDispatch {
    std::optional<proto::ControllerMsg> passed;
    std::optional<SessionCommand> command;
};
FileDispatch dispatch_file_msg(proto::ControllerMsg message, ClipboardFileService* files);

// The views in order without out-of-range or repeated displays, at most four; display
// 0 alone when nothing is left and there is a display.
std::vector<proto::StreamView> sanitize_views(std::span<const proto::StreamView> views, std::size_t displays);

}  // namespace tovrick::link
