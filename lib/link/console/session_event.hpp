#pragma once

// What one controller session tells the console about its host. Kinds whose shape is
// the host's own message reuse that record; the others are the session's own.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_writer.hpp"
#include "link/controller/problem.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::link {

namespace event {
struct Stats {
    float fps = 0;
    float kbps = 0;
    std::optional<float> rtt_ms;     // none before the first round trip
    std::optional<float> jitter_ms;
    float stall_pct = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint64_t frames = 0;
    bool direct = false;
    bool operator==(const Stats&) const = default;
};
// Files the host offers on its clipboard.
struct ClipboardFiles {
    std::uint32_t clip = 0;
    std::vector<proto::FileEntry> items;
    bool operator==(const ClipboardFiles&) const = default;
};
// The clipboard-file service could not serve `name`.
struct FileError {
    std::string name;
    proto::FileError error;
    bool operator==(const FileError&) const = default;
};
// Terminal output decoded as text; `bytes` counts the raw bytes it covers.
struct TerminalOutput {
    std::uint32_t term = 0;
    std::string data;
    std::uint32_t bytes = 0;
    bool operator==(const TerminalOutput&) const = default;
};
struct Closed {
    Problem reason;
    bool retry = false;
    bool operator==(const Closed&) const = default;
};
}  // namespace event

using SessionEvent =
    std::variant<proto::HostHello, proto::EncoderInfo, proto::host_msg::Displays, event::Stats, proto::Notice,
                 proto::host_msg::Clipboard, event::ClipboardFiles, event::FileError, proto::host_msg::Mic,
                 proto::host_msg::Privacy, proto::host_msg::Extension, proto::host_msg::Applications,
                 proto::host_msg::Gamepad, proto::host_msg::Rumble, proto::term_event::Opened, event::TerminalOutput,
                 proto::term_event::Exited, proto::term_event::Failed, proto::host_msg::Chat, proto::fs_response::Roots,
                 proto::fs_response::Listed, proto::fs_response::Ok, proto::fs_response::Error,
                 proto::fs_response::DownloadMeta, proto::fs_response::DownloadChunk, proto::fs_response::UploadAck,
                 event::Closed>;

// The "type" name of the event's kind ("terminalOpened").
std::string_view event_type_name(const SessionEvent& event) noexcept;

// [{"path":[...],"kind":...,"size":...,"mtime":...,"target":...}, ...]; `target` only on links that name one.
void write_file_entries(JsonWriter& out, const std::vector<proto::FileEntry>& items);
// The error's name, or the bare number of one from a newer peer.
void write_file_error(JsonWriter& out, proto::FileError error);

// {"type":...} with the kind's members in their fixed order.
void write_session_event(JsonWriter& out, const SessionEvent& event);
// The same, appended to `out`.
void serialize_session_event(const SessionEvent& event, std::string& out);

}  // namespace tovrick::link
