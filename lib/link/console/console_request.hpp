#pragma once

// Every text message of the console: an optional reply id and one call or command,
// each named by its "cmd" member.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "link/console/console_values.hpp"

namespace tovrick::link {

using json_read::maybe;
using json_read::need;

namespace call {
struct AppInfo {
    static constexpr std::string_view json_name = "appInfo";
    auto json_fields() { return std::tuple<>{}; }
    bool operator==(const AppInfo&) const = default;
};
struct Connect {
    std::string code;
    std::uint32_t ch = 0;
    bool clipboard = false;
    std::optional<std::array<std::uint8_t, 16>> resume;
    std::optional<std::string> host_key;
    std::optional<std::string> pairing;
    proto::QualitySettings settings = default_quality();
    bool audio = false;
    std::vector<proto::StreamView> view;
    bool privacy = false;
    bool terminal = false;
    bool application = false;
    bool view_only = false;
    static constexpr std::string_view json_name = "connect";
    auto json_fields() {
        return std::tuple{need(code, "code"),          need(ch, "ch"),           maybe(clipboard, "clipboard"),
                          maybe(resume, "resume"),     maybe(host_key, "hostKey"), maybe(pairing, "pairing"),
                          maybe(settings, "settings"), maybe(audio, "audio"),    maybe(view, "view"),
                          maybe(privacy, "privacy"),   maybe(terminal, "terminal"), maybe(application, "application"),
                          maybe(view_only, "viewOnly")};
    }
    bool operator==(const Connect&) const = default;
};
struct Ping {
    static constexpr std::string_view json_name = "ping";
    auto json_fields() { return std::tuple<>{}; }
    bool operator==(const Ping&) const = default;
};
struct OfferFiles {
    std::uint32_t sid = 0;
    std::vector<proto::FileEntry> items;
    static constexpr std::string_view json_name = "offerFiles";
    auto json_fields() { return std::tuple{need(sid, "sid"), need(items, "items")}; }
    bool operator==(const OfferFiles&) const = default;
};
struct FileListed {
    std::uint32_t req = 0;
    std::vector<proto::FileEntry> entries;
    std::optional<proto::FileError> error;
    static constexpr std::string_view json_name = "fileListed";
    auto json_fields() { return std::tuple{need(req, "req"), maybe(entries, "entries"), maybe(error, "error")}; }
    bool operator==(const FileListed&) const = default;
};
struct RemoteList {
    std::uint32_t sid = 0;
    std::uint32_t clip = 0;
    std::vector<std::string> path;
    bool recursive = false;
    static constexpr std::string_view json_name = "remoteList";
    auto json_fields() {
        return std::tuple{need(sid, "sid"), need(clip, "clip"), need(path, "path"), maybe(recursive, "recursive")};
    }
    bool operator==(const RemoteList&) const = default;
};
struct RemoteRead {
    std::uint32_t sid = 0;
    std::uint32_t clip = 0;
    std::uint32_t file = 0;
    std::uint32_t req = 0;
    std::vector<std::string> path;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> mtime;
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
    static constexpr std::string_view json_name = "remoteRead";
    auto json_fields() {
        return std::tuple{need(sid, "sid"),   need(clip, "clip"),     need(file, "file"),
                          need(req, "req"),   need(path, "path"),     need(size, "size"),
                          maybe(mtime, "mtime"), need(offset, "offset"), need(len, "len")};
    }
    bool operator==(const RemoteRead&) const = default;
};
struct RemoteClose {
    std::uint32_t sid = 0;
    std::uint32_t file = 0;
    static constexpr std::string_view json_name = "remoteClose";
    auto json_fields() { return std::tuple{need(sid, "sid"), need(file, "file")}; }
    bool operator==(const RemoteClose&) const = default;
};
}  // namespace call

using Call = std::variant<call::AppInfo, call::Connect, call::Ping, call::OfferFiles, call::FileListed,
                          call::RemoteList, call::RemoteRead, call::RemoteClose>;

namespace command {
// The members after `sid` of each command.
struct Input {
    std::vector<proto::InputEvent> events;
    static constexpr std::string_view json_name = "input";
    auto json_fields() { return std::tuple{need(events, "events")}; }
    bool operator==(const Input&) const = default;
};
struct Settings {
    proto::QualitySettings settings;
    static constexpr std::string_view json_name = "settings";
    auto json_fields() { return std::tuple{need(settings, "settings")}; }
    bool operator==(const Settings&) const = default;
};
struct Keyframe {
    std::uint8_t stream = 0;
    static constexpr std::string_view json_name = "keyframe";
    auto json_fields() { return std::tuple{maybe(stream, "stream")}; }
    bool operator==(const Keyframe&) const = default;
};
struct Application {
    std::optional<std::uint32_t> window;
    static constexpr std::string_view json_name = "application";
    auto json_fields() { return std::tuple{maybe(window, "window")}; }
    bool operator==(const Application&) const = default;
};
struct Display {
    std::uint8_t index = 0;
    static constexpr std::string_view json_name = "display";
    auto json_fields() { return std::tuple{need(index, "index")}; }
    bool operator==(const Display&) const = default;
};
struct View {
    std::vector<proto::StreamView> streams;
    static constexpr std::string_view json_name = "view";
    auto json_fields() { return std::tuple{need(streams, "streams")}; }
    bool operator==(const View&) const = default;
};
struct Audio {
    bool enabled = false;
    static constexpr std::string_view json_name = "audio";
    auto json_fields() { return std::tuple{need(enabled, "enabled")}; }
    bool operator==(const Audio&) const = default;
};
struct Mic {
    bool enabled = false;
    static constexpr std::string_view json_name = "mic";
    auto json_fields() { return std::tuple{need(enabled, "enabled")}; }
    bool operator==(const Mic&) const = default;
};
struct Privacy {
    bool on = false;
    static constexpr std::string_view json_name = "privacy";
    auto json_fields() { return std::tuple{need(on, "on")}; }
    bool operator==(const Privacy&) const = default;
};
struct Extend {
    bool on = false;
    static constexpr std::string_view json_name = "extend";
    auto json_fields() { return std::tuple{need(on, "on")}; }
    bool operator==(const Extend&) const = default;
};
struct Clipboard {
    std::string text;
    static constexpr std::string_view json_name = "clipboard";
    auto json_fields() { return std::tuple{need(text, "text")}; }
    bool operator==(const Clipboard&) const = default;
};
struct ClipboardSync {
    bool enabled = false;
    static constexpr std::string_view json_name = "clipboardSync";
    auto json_fields() { return std::tuple{need(enabled, "enabled")}; }
    bool operator==(const ClipboardSync&) const = default;
};
struct ClipboardCleared {
    static constexpr std::string_view json_name = "clipboardCleared";
    auto json_fields() { return std::tuple<>{}; }
    bool operator==(const ClipboardCleared&) const = default;
};
struct Ack {
    std::uint32_t seq = 0;
    std::uint8_t stream = 0;
    static constexpr std::string_view json_name = "ack";
    auto json_fields() { return std::tuple{need(seq, "seq"), maybe(stream, "stream")}; }
    bool operator==(const Ack&) const = default;
};
struct Disconnect {
    static constexpr std::string_view json_name = "disconnect";
    auto json_fields() { return std::tuple<>{}; }
    bool operator==(const Disconnect&) const = default;
};
struct TerminalOpen {
    std::uint32_t term = 0;
    proto::TermSize size;
    std::optional<TerminalResume> resume;
    static constexpr std::string_view json_name = "terminalOpen";
    auto json_fields() { return std::tuple{need(term, "term"), need(size, "size"), maybe(resume, "resume")}; }
    bool operator==(const TerminalOpen&) const = default;
};
struct TerminalInput {
    std::uint32_t term = 0;
    std::string data;
    static constexpr std::string_view json_name = "terminalInput";
    auto json_fields() { return std::tuple{need(term, "term"), need(data, "data")}; }
    bool operator==(const TerminalInput&) const = default;
};
struct TerminalResize {
    std::uint32_t term = 0;
    proto::TermSize size;
    static constexpr std::string_view json_name = "terminalResize";
    auto json_fields() { return std::tuple{need(term, "term"), need(size, "size")}; }
    bool operator==(const TerminalResize&) const = default;
};
struct TerminalAck {
    std::uint32_t term = 0;
    std::uint64_t offset = 0;
    static constexpr std::string_view json_name = "terminalAck";
    auto json_fields() { return std::tuple{need(term, "term"), need(offset, "offset")}; }
    bool operator==(const TerminalAck&) const = default;
};
struct TerminalClose {
    std::uint32_t term = 0;
    static constexpr std::string_view json_name = "terminalClose";
    auto json_fields() { return std::tuple{need(term, "term")}; }
    bool operator==(const TerminalClose&) const = default;
};
struct Chat {
    std::string text;
    static constexpr std::string_view json_name = "chat";
    auto json_fields() { return std::tuple{need(text, "text")}; }
    bool operator==(const Chat&) const = default;
};
struct FsRoots {
    std::uint32_t req_id = 0;
    static constexpr std::string_view json_name = "fsRoots";
    auto json_fields() { return std::tuple{need(req_id, "reqId")}; }
    bool operator==(const FsRoots&) const = default;
};
struct FsList {
    std::uint32_t req_id = 0;
    std::string path;
    static constexpr std::string_view json_name = "fsList";
    auto json_fields() { return std::tuple{need(req_id, "reqId"), need(path, "path")}; }
    bool operator==(const FsList&) const = default;
};
struct FsMkdir {
    std::uint32_t req_id = 0;
    std::string path;
    static constexpr std::string_view json_name = "fsMkdir";
    auto json_fields() { return std::tuple{need(req_id, "reqId"), need(path, "path")}; }
    bool operator==(const FsMkdir&) const = default;
};
struct FsRename {
    std::uint32_t req_id = 0;
    std::string from;
    std::string to;
    static constexpr std::string_view json_name = "fsRename";
    auto json_fields() { return std::tuple{need(req_id, "reqId"), need(from, "from"), need(to, "to")}; }
    bool operator==(const FsRename&) const = default;
};
struct FsDelete {
    std::uint32_t req_id = 0;
    std::string path;
    bool recursive = false;
    static constexpr std::string_view json_name = "fsDelete";
    auto json_fields() { return std::tuple{need(req_id, "reqId"), need(path, "path"), maybe(recursive, "recursive")}; }
    bool operator==(const FsDelete&) const = default;
};
struct FsDownloadStart {
    std::uint32_t transfer_id = 0;
    std::string path;
    std::uint64_t offset = 0;
    static constexpr std::string_view json_name = "fsDownloadStart";
    auto json_fields() {
        return std::tuple{need(transfer_id, "transferId"), need(path, "path"), maybe(offset, "offset")};
    }
    bool operator==(const FsDownloadStart&) const = default;
};
struct FsDownloadAck {
    std::uint32_t transfer_id = 0;
    std::uint64_t offset = 0;
    static constexpr std::string_view json_name = "fsDownloadAck";
    auto json_fields() { return std::tuple{need(transfer_id, "transferId"), need(offset, "offset")}; }
    bool operator==(const FsDownloadAck&) const = default;
};
struct FsUploadStart {
    std::uint32_t transfer_id = 0;
    std::string path;
    std::uint64_t size = 0;
    bool overwrite = false;
    static constexpr std::string_view json_name = "fsUploadStart";
    auto json_fields() {
        return std::tuple{need(transfer_id, "transferId"), need(path, "path"), need(size, "size"),
                          maybe(overwrite, "overwrite")};
    }
    bool operator==(const FsUploadStart&) const = default;
};
struct FsUploadChunk {
    std::uint32_t transfer_id = 0;
    std::uint64_t offset = 0;
    std::string data_base64;
    bool eof = false;
    static constexpr std::string_view json_name = "fsUploadChunk";
    auto json_fields() {
        return std::tuple{need(transfer_id, "transferId"), need(offset, "offset"), need(data_base64, "dataBase64"),
                          need(eof, "eof")};
    }
    bool operator==(const FsUploadChunk&) const = default;
};
struct FsCancel {
    std::uint32_t transfer_id = 0;
    static constexpr std::string_view json_name = "fsCancel";
    auto json_fields() { return std::tuple{need(transfer_id, "transferId")}; }
    bool operator==(const FsCancel&) const = default;
};
}  // namespace command

using CommandBody =
    std::variant<command::Input, command::Settings, command::Keyframe, command::Application, command::Display,
                 command::View, command::Audio, command::Mic, command::Privacy, command::Extend, command::Clipboard,
                 command::ClipboardSync, command::ClipboardCleared, command::Ack, command::Disconnect,
                 command::TerminalOpen, command::TerminalInput, command::TerminalResize, command::TerminalAck,
                 command::TerminalClose, command::Chat, command::FsRoots, command::FsList, command::FsMkdir,
                 command::FsRename, command::FsDelete, command::FsDownloadStart, command::FsDownloadAck,
                 command::FsUploadStart, command::FsUploadChunk, command::FsCancel>;

// A command addresses the running session `sid`.
struct Command {
    std::uint32_t sid = 0;
    CommandBody body;
    bool operator==(const Command&) const = default;
};

struct Request {
    std::optional<std::uint32_t> id;
    std::variant<Call, Command> body;
    bool operator==(const Request&) const = default;
};

// One console text message, whole, or the reason it is not one.
Result<Request> decode_request(std::string_view text);

// Only the reply id of a message, whatever else it holds; none when it has no valid id.
std::optional<std::uint32_t> decode_request_id(std::string_view text);

// A record the console writes, read on its own from JSON text.
template <class T>
Result<T> decode_console_value(std::string_view text) {
    auto tree = parse_json_tree(text);
    if (!tree) return fail(describe_fault(text, tree.error()));
    T value{};
    if (auto fault = json_read::read(*tree, value)) return fail(describe_fault(text, *fault));
    return value;
}

}  // namespace tovrick::link
