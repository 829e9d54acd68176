// The console's JSON against an independent peer (Python's json module), so that a
// fault shared by our writer and our reader still shows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "link/console/console_out.hpp"
#include "link/console/console_request.hpp"

namespace tovrick::link {
namespace {

namespace ie = proto::input_event;

const std::string kPeer = "/usr/bin/python3 " TOVRICK_SOURCE_DIR "/tests/link/console/fixtures/json_peer.py";

// The peer's standard output and exit status.
std::pair<std::string, int> run_peer(const std::string& args) {
    const std::string cmd = kPeer + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {"can't start python3", -1};
    std::string text;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    return {text, ::pclose(p)};
}

TEST(JsonPeer, RequestsBuiltByPythonDecode) {
    const auto [text, status] = run_peer("requests");
    ASSERT_EQ(status, 0) << text;
    std::map<std::string, std::string> requests;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        requests[line.substr(0, tab)] = line.substr(tab + 1);
    }

    call::Connect connect;
    connect.code = "123 456 789";
    connect.ch = 2;
    connect.pairing = "caf\xc3\xa9 \xf0\x9f\x98\x80";
    connect.resume = std::array<std::uint8_t, 16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    connect.settings = {.fps = 60, .bitrate_kbps = 8000, .max_short = 720, .adaptive = false,
                        .codec = proto::CodecValue::AV1, .draw_cursor = false};
    connect.view = {{1, 720}};
    connect.view_only = true;

    const std::vector<proto::InputEvent> events = {
        ie::MouseMove{0.1f, 1e-7f, 1},
        ie::MouseButton{proto::MouseButtonValue::middle, true},
        ie::Key{"KeyA", false},
        ie::Text{"\t\x01\"\\ \xf0\x9f\x98\x80"},
        ie::Touch{1, proto::TouchPhaseValue::move, 2000.0f, -0.5f},
        ie::Gamepad{2, 0, 0, 255, -32768, 0, 0, 0},
    };

    const std::map<std::string, Request> expected = {
        {"connect", {1, Call{connect}}},
        {"input", {std::nullopt, Command{3, command::Input{events}}}},
        {"rename", {std::nullopt, Command{1, command::FsRename{2, "C:\\a \"b\"", "/x\n"}}}},
        {"offer", {std::nullopt, Call{call::OfferFiles{4, {{{"d\xc3\xa9j\xc3\xa0", "f"}, proto::FileKindValue::dir,
                                                              UINT64_MAX, std::nullopt, std::nullopt}}}}}},
    };
    ASSERT_EQ(requests.size(), expected.size()) << text;
    for (const auto& [name, request] : expected) {
        const auto decoded = decode_request(requests[name]);
        ASSERT_TRUE(decoded) << name << ": " << decoded.error().text();
        EXPECT_EQ(*decoded, request) << name << ": " << requests[name];
    }
}

TEST(JsonPeer, PythonReadsOurMessagesBack) {
    using namespace console_out;
    const std::pair<const char*, ConsoleOut> messages[] = {
        {"stats", Event{7, event::Stats{60.0f, 2000.0f, 7.5f, 1e-7f, std::nanf(""), 1920, 1080, 1ull << 40, false}}},
        {"stats_empty", Event{7, event::Stats{0.1f, 123.456f, std::nullopt, std::nullopt, 3e-5f, 0, 0, 0, true}}},
        {"chat", Event{0, proto::host_msg::Chat{"Z\xc3\xa9 \"o\"", "a\\b\x01\x1f\x7f\n\t\xf0\x9f\x98\x80"}}},
        {"files", Event{1, event::ClipboardFiles{4,
                                                 {{{"a", "b"}, proto::FileKindValue::file, 1, std::nullopt, std::nullopt},
                                                  {{"l"}, proto::FileKind::from_wire(3), 0, 5, "b"}}}}},
        {"chunk", Event{1, proto::fs_response::DownloadChunk{2, 1ull << 33, {0x00, 0x01, 0xff}, true}}},
        {"opened", Event{1, proto::term_event::Opened{1,
                                                      {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                                       0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
                                                      0, false}}},
        {"closed", Event{1, event::Closed{Problem::failed("x \"y\""), true}}},
        {"reply", Reply{4294967295u, std::unexpected(Problem::peer_incompatible(2, 1))}},
        {"server", Server{ServerState::disconnected(Problem::incompatible(3, 2))}},
        {"read", FileRead{1, {"\xc3\xa9", "\""}, 1ull << 63, 4294967295u}},
    };
    char path[] = "/tmp/console_json_peer_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream file(path, std::ios::binary);
        for (const auto& [name, message] : messages) file << name << '\t' << serialize_console_out(message) << '\n';
    }
    const auto [text, status] = run_peer(std::string("messages ") + path);
    ::unlink(path);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, "all 10 messages match\n");
}

}  // namespace
}  // namespace tovrick::link
