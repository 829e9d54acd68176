#include "link/console/console_out.hpp"

namespace tovrick::link {
namespace {

void write_path(JsonWriter& out, const std::vector<std::string>& path) {
    out.key("path").begin_array();
    for (const std::string& part : path) out.string(part);
    out.end_array();
}

struct Members {
    JsonWriter& out;

    void operator()(const console_out::Reply& m) const {
        out.key("type").string("reply").key("id").number(m.id);
        if (m.result) {
            out.key("ok").raw(m.result->json);
        } else {
            out.key("err");
            m.result.error().write_json(out);
        }
    }
    void operator()(const console_out::Event& m) const {
        out.key("type").string("event").key("ch").number(m.ch).key("event");
        write_session_event(out, m.event);
    }
    void operator()(const console_out::Server& m) const {
        out.key("type").string("server").key("state");
        m.state.write_json(out);
    }
    void operator()(const console_out::HostOnline& m) const {
        out.key("type").string("hostOnline").key("code").number(m.code);
    }
    void operator()(const console_out::FileList& m) const {
        out.key("type").string("fileList").key("req").number(m.req);
        write_path(out, m.path);
    }
    void operator()(const console_out::FileRead& m) const {
        out.key("type").string("fileRead").key("req").number(m.req);
        write_path(out, m.path);
        out.key("offset").number(m.offset).key("len").number(m.len);
    }
};

}  // namespace

std::string serialize_console_out(const ConsoleOut& message) {
    std::string text;
    text.reserve(128);
    JsonWriter out(text);
    out.begin_object();
    std::visit(Members{out}, message);
    out.end_object();
    return text;
}

}  // namespace tovrick::link
