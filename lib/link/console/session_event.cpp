#include "link/console/session_event.hpp"

#include <array>
#include <span>

#include "base/base64.hpp"
#include "proto/hex.hpp"
#include "proto/value_names.hpp"

namespace tovrick::link {
namespace {

constexpr std::array<std::string_view, std::variant_size_v<SessionEvent>> kTypeNames{
    "hello",          "encoder",        "displays",       "stats",        "notice",     "clipboard",
    "clipboardFiles", "fileError",      "mic",            "privacy",      "extension",  "applications",
    "gamepad",        "rumble",         "terminalOpened", "terminalOutput", "terminalExited", "terminalFailed",
    "chat",           "fsRoots",        "fsListed",       "fsOk",         "fsError",    "fsDownloadMeta",
    "fsDownloadChunk", "fsUploadAck",   "closed",
};

// A name from the list, or the bare number of a value from a newer host.
template <class E, std::size_t K>
void write_enum(JsonWriter& out, E value, const std::array<std::string_view, K>& names) {
    if (auto name = proto::value_name(value, names)) out.string(*name);
    else out.number(value.wire());
}

template <class T, class Write>
void write_optional(JsonWriter& out, const std::optional<T>& value, Write write) {
    if (value) write(*value);
    else out.null();
}

void write_optional_string(JsonWriter& out, const std::optional<std::string>& value) {
    write_optional(out, value, [&](const std::string& s) { out.string(s); });
}

template <class T>
void write_optional_number(JsonWriter& out, const std::optional<T>& value) {
    write_optional(out, value, [&](T n) { out.number(n); });
}

template <class T, class Write>
void write_list(JsonWriter& out, const std::vector<T>& items, Write write) {
    out.begin_array();
    for (const T& item : items) write(item);
    out.end_array();
}

void write_displays(JsonWriter& out, const std::vector<proto::DisplayInfo>& displays) {
    write_list(out, displays, [&](const proto::DisplayInfo& d) {
        out.begin_object()
            .key("index").number(d.index)
            .key("name").string(d.name)
            .key("x").number(d.x)
            .key("y").number(d.y)
            .key("width").number(d.width)
            .key("height").number(d.height)
            .key("primary").boolean(d.primary)
            .end_object();
    });
}

void write_shown(JsonWriter& out, const proto::U8List& shown) {
    out.begin_array();
    for (const std::uint8_t s : shown) out.number(s);
    out.end_array();
}

void write_fs_entries(JsonWriter& out, const std::vector<proto::FsEntry>& entries) {
    write_list(out, entries, [&](const proto::FsEntry& e) {
        out.begin_object().key("name").string(e.name).key("path").string(e.path).key("kind");
        write_enum(out, e.kind, proto::kFsEntryKindNames);
        out.key("size").number(e.size).key("modified");
        write_optional_number(out, e.modified);
        out.end_object();
    });
}

void write_notice(JsonWriter& out, const proto::Notice& notice) {
    out.begin_object().key("kind").string(proto::json_kind(notice));
    if (const auto* n = std::get_if<proto::notice::CaptureFailed>(&notice)) out.key("detail").string(n->detail);
    if (const auto* n = std::get_if<proto::notice::AudioFailed>(&notice)) out.key("detail").string(n->detail);
    if (const auto* n = std::get_if<proto::notice::MissingPermissions>(&notice))
        out.key("screen").boolean(n->screen).key("input").boolean(n->input);
    if (const auto* n = std::get_if<proto::notice::Awdl>(&notice)) out.key("active").boolean(n->active);
    out.end_object();
}

void write_optional_f32(JsonWriter& out, const std::optional<float>& value) {
    write_optional(out, value, [&](float f) { out.f32(f); });
}

// The members after "type", one overload per kind.
struct Members {
    JsonWriter& out;

    void operator()(const proto::HostHello& e) const {
        out.key("hostname").string(e.hostname).key("os").string(e.os).key("version").string(e.version);
        out.key("displays");
        write_displays(out, e.displays);
        out.key("current").number(e.current_display).key("shown");
        write_shown(out, e.shown);
        out.key("maxStreams").number(e.max_streams).key("codecs");
        write_list(out, e.codecs, [&](proto::Codec c) { write_enum(out, c, proto::kCodecNames); });
        out.key("platform");
        write_enum(out, e.platform, proto::kPlatformNames);
        out.key("touch").boolean(e.touch).key("actions");
        write_list(out, e.actions, [&](proto::SystemAction a) { write_enum(out, a, proto::kSystemActionNames); });
    }
    void operator()(const proto::EncoderInfo& e) const {
        out.key("stream").number(e.stream).key("codec");
        write_enum(out, e.codec, proto::kCodecNames);
        out.key("name").string(e.name).key("hardware").boolean(e.hardware);
        out.key("width").number(e.width).key("height").number(e.height);
    }
    void operator()(const proto::host_msg::Displays& e) const {
        out.key("displays");
        write_displays(out, e.displays);
        out.key("current").number(e.current).key("shown");
        write_shown(out, e.shown);
    }
    void operator()(const event::Stats& e) const {
        out.key("fps").f32(e.fps).key("kbps").f32(e.kbps).key("rttMs");
        write_optional_f32(out, e.rtt_ms);
        out.key("jitterMs");
        write_optional_f32(out, e.jitter_ms);
        out.key("stallPct").f32(e.stall_pct).key("width").number(e.width).key("height").number(e.height);
        out.key("frames").number(e.frames).key("direct").boolean(e.direct);
    }
    void operator()(const proto::Notice& e) const {
        out.key("notice");
        write_notice(out, e);
    }
    void operator()(const proto::host_msg::Clipboard& e) const { out.key("text").string(e.text); }
    void operator()(const event::ClipboardFiles& e) const {
        out.key("clip").number(e.clip).key("items");
        write_file_entries(out, e.items);
    }
    void operator()(const event::FileError& e) const {
        out.key("name").string(e.name).key("error");
        write_file_error(out, e.error);
    }
    void operator()(const proto::host_msg::Mic& e) const { state_and_detail(e.state, proto::kMicStateNames, e.detail); }
    void operator()(const proto::host_msg::Privacy& e) const {
        state_and_detail(e.state, proto::kPrivacyStateNames, e.detail);
    }
    void operator()(const proto::host_msg::Extension& e) const {
        out.key("state");
        write_enum(out, e.state, proto::kExtensionStateNames);
    }
    void operator()(const proto::host_msg::Applications& e) const {
        out.key("state");
        write_enum(out, e.state, proto::kApplicationsStateNames);
        out.key("windows");
        write_list(out, e.windows, [&](const proto::AppWindow& w) {
            out.begin_object()
                .key("id").number(w.id)
                .key("title").string(w.title)
                .key("width").number(w.width)
                .key("height").number(w.height)
                .end_object();
        });
        out.key("firstSeq").number(e.first_seq);
    }
    void operator()(const proto::host_msg::Gamepad& e) const {
        state_and_detail(e.state, proto::kGamepadStateNames, e.detail);
    }
    void operator()(const proto::host_msg::Rumble& e) const {
        out.key("pad").number(e.pad).key("large").number(e.large).key("small").number(e.small);
    }
    void operator()(const proto::term_event::Opened& e) const {
        out.key("term").number(e.id).key("token").string(proto::to_hex(e.token));
        out.key("offset").number(e.offset).key("resumed").boolean(e.resumed);
    }
    void operator()(const event::TerminalOutput& e) const {
        out.key("term").number(e.term).key("data").string(e.data).key("bytes").number(e.bytes);
    }
    void operator()(const proto::term_event::Exited& e) const {
        out.key("term").number(e.id).key("code");
        write_optional_number(out, e.code);
    }
    void operator()(const proto::term_event::Failed& e) const {
        out.key("term").number(e.id).key("error");
        write_enum(out, e.error, proto::kTermErrorNames);
        out.key("detail");
        write_optional_string(out, e.detail);
    }
    void operator()(const proto::host_msg::Chat& e) const {
        out.key("sender").string(e.sender).key("text").string(e.text);
    }
    void operator()(const proto::fs_response::Roots& e) const {
        out.key("reqId").number(e.req_id).key("entries");
        write_fs_entries(out, e.entries);
        out.key("home");
        write_optional_string(out, e.home);
    }
    void operator()(const proto::fs_response::Listed& e) const {
        out.key("reqId").number(e.req_id).key("path").string(e.path).key("parent");
        write_optional_string(out, e.parent);
        out.key("entries");
        write_fs_entries(out, e.entries);
        out.key("truncated").boolean(e.truncated);
    }
    void operator()(const proto::fs_response::Ok& e) const { out.key("reqId").number(e.req_id); }
    void operator()(const proto::fs_response::Error& e) const {
        out.key("reqId");
        write_optional_number(out, e.req_id);
        out.key("transferId");
        write_optional_number(out, e.transfer_id);
        out.key("code");
        write_enum(out, e.code, proto::kFsErrorCodeNames);
        out.key("message").string(e.message);
    }
    void operator()(const proto::fs_response::DownloadMeta& e) const {
        out.key("transferId").number(e.transfer_id).key("name").string(e.name).key("size").number(e.size);
    }
    void operator()(const proto::fs_response::DownloadChunk& e) const {
        out.key("transferId").number(e.transfer_id).key("offset").number(e.offset);
        out.key("dataBase64").string(base64_encode(e.data)).key("eof").boolean(e.eof);
    }
    void operator()(const proto::fs_response::UploadAck& e) const {
        out.key("transferId").number(e.transfer_id).key("offset").number(e.offset).key("done").boolean(e.done);
    }
    void operator()(const event::Closed& e) const {
        out.key("reason");
        e.reason.write_json(out);
        out.key("retry").boolean(e.retry);
    }

    template <class E, std::size_t K>
    void state_and_detail(E state, const std::array<std::string_view, K>& names,
                          const std::optional<std::string>& detail) const {
        out.key("state");
        write_enum(out, state, names);
        out.key("detail");
        write_optional_string(out, detail);
    }
};

}  // namespace

void write_file_entries(JsonWriter& out, const std::vector<proto::FileEntry>& items) {
    write_list(out, items, [&](const proto::FileEntry& item) {
        out.begin_object().key("path");
        write_list(out, item.path, [&](const std::string& part) { out.string(part); });
        out.key("kind");
        write_enum(out, item.kind, proto::kFileKindNames);
        out.key("size").number(item.size).key("mtime");
        write_optional_number(out, item.mtime);
        if (item.target) out.key("target").string(*item.target);
        out.end_object();
    });
}

void write_file_error(JsonWriter& out, proto::FileError error) { write_enum(out, error, proto::kFileErrorNames); }


std::string_view event_type_name(const SessionEvent& event) noexcept {
    return kTypeNames[event.index()];
}

void write_session_event(JsonWriter& out, const SessionEvent& event) {
    out.begin_object().key("type").string(event_type_name(event));
    std::visit(Members{out}, event);
    out.end_object();
}

void serialize_session_event(const SessionEvent& event, std::string& out) {
    JsonWriter writer(out);
    write_session_event(writer, event);
}

}  // namespace tovrick::link
