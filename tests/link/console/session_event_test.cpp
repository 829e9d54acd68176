#include "link/console/session_event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovrick::link {
namespace {

namespace hm = proto::host_msg;
namespace fs = proto::fs_response;
namespace te = proto::term_event;

std::string json_of(const SessionEvent& e) {
    std::string out;
    serialize_session_event(e, out);
    return out;
}

proto::HostHello sample_hello() {
    proto::HostHello h;
    h.hostname = "desk";
    h.os = "Windows 11";
    h.version = "1.2.3";
    h.displays = {{0, "Main", -1920, 0, 1920, 1080, true}};
    h.current_display = 0;
    h.shown.assign({0, 1});
    h.max_streams = 4;
    h.codecs = {proto::CodecValue::H264, proto::Codec::from_wire(7)};
    h.platform = proto::PlatformValue::linux_;
    h.touch = true;
    h.actions = {proto::SystemActionValue::quickSettings, proto::SystemAction::from_wire(12)};
    return h;
}

TEST(SessionEvent, EveryKindWritesItsMembersInOrder) {
    const std::pair<SessionEvent, const char*> cases[] = {
        {sample_hello(),
         R"({"type":"hello","hostname":"desk","os":"Windows 11","version":"1.2.3","displays":[{"index":0,"name":"Main","x":-1920,"y":0,"width":1920,"height":1080,"primary":true}],"current":0,"shown":[0,1],"maxStreams":4,"codecs":["h264",7],"platform":"linux","touch":true,"actions":["quickSettings",12]})"},
        {proto::EncoderInfo{proto::CodecValue::AV1, "x", true, 1280, 720, 2},
         R"({"type":"encoder","stream":2,"codec":"av1","name":"x","hardware":true,"width":1280,"height":720})"},
        {hm::Displays{{}, 1, {}}, R"({"type":"displays","displays":[],"current":1,"shown":[]})"},
        {event::Stats{60.0f, 2000.0f, 7.5f, 1e-7f, 0.0f, 1920, 1080, 12345678901ull, true},
         R"({"type":"stats","fps":60.0,"kbps":2000.0,"rttMs":7.5,"jitterMs":1e-7,"stallPct":0.0,"width":1920,"height":1080,"frames":12345678901,"direct":true})"},
        {event::Stats{std::nanf(""), std::numeric_limits<float>::infinity(), std::nullopt, std::nullopt, 0.5f, 0, 0, 0,
                      false},
         R"({"type":"stats","fps":null,"kbps":null,"rttMs":null,"jitterMs":null,"stallPct":0.5,"width":0,"height":0,"frames":0,"direct":false})"},
        {proto::Notice{proto::notice::CaptureFailed{"gone"}},
         R"({"type":"notice","notice":{"kind":"captureFailed","detail":"gone"}})"},
        {proto::Notice{proto::notice::MissingPermissions{true, false}},
         R"({"type":"notice","notice":{"kind":"missingPermissions","screen":true,"input":false}})"},
        {proto::Notice{proto::notice::Awdl{true}}, R"({"type":"notice","notice":{"kind":"awdl","active":true}})"},
        {proto::Notice{proto::notice::WindowsToGo{}}, R"({"type":"notice","notice":{"kind":"windowsToGo"}})"},
        {hm::Clipboard{"a\nb"}, R"({"type":"clipboard","text":"a\nb"})"},
        {event::ClipboardFiles{9,
                               {{{"docs", "a.txt"}, proto::FileKindValue::file, 5, 1700000000000ull, std::nullopt},
                                {{"ln"}, proto::FileKindValue::link, 0, std::nullopt, "a.txt"},
                                {{"x"}, proto::FileKind::from_wire(3), 0, std::nullopt, std::nullopt}}},
         R"({"type":"clipboardFiles","clip":9,"items":[{"path":["docs","a.txt"],"kind":"file","size":5,"mtime":1700000000000},{"path":["ln"],"kind":"link","size":0,"mtime":null,"target":"a.txt"},{"path":["x"],"kind":3,"size":0,"mtime":null}]})"},
        {event::FileError{"a.txt", proto::FileErrorValue::tooLarge},
         R"({"type":"fileError","name":"a.txt","error":"tooLarge"})"},
        {hm::Mic{proto::MicStateValue::ready, std::nullopt}, R"({"type":"mic","state":"ready","detail":null})"},
        {hm::Privacy{proto::PrivacyStateValue::failed, "no driver"},
         R"({"type":"privacy","state":"failed","detail":"no driver"})"},
        {hm::Extension{proto::ExtensionState::from_wire(6)}, R"({"type":"extension","state":6})"},
        {hm::Applications{proto::ApplicationsStateValue::active, {{7, "Editor", 800, 600}}, 3},
         R"({"type":"applications","state":"active","windows":[{"id":7,"title":"Editor","width":800,"height":600}],"firstSeq":3})"},
        {hm::Gamepad{proto::GamepadState::from_wire(40), std::nullopt},
         R"({"type":"gamepad","state":40,"detail":null})"},
        {hm::Rumble{1, 255, 0}, R"({"type":"rumble","pad":1,"large":255,"small":0})"},
        {te::Opened{4, {0x00, 0x01, 0xab, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, 1ull << 40, true},
         R"({"type":"terminalOpened","term":4,"token":"0001abff000000000000000000000010","offset":1099511627776,"resumed":true})"},
        {event::TerminalOutput{4, "ls\r\n", 4}, R"({"type":"terminalOutput","term":4,"data":"ls\r\n","bytes":4})"},
        {te::Exited{4, std::nullopt}, R"({"type":"terminalExited","term":4,"code":null})"},
        {te::Exited{4, -1073741510}, R"({"type":"terminalExited","term":4,"code":-1073741510})"},
        {te::Failed{4, proto::TermErrorValue::tooMany, std::nullopt},
         R"({"type":"terminalFailed","term":4,"error":"tooMany","detail":null})"},
        {hm::Chat{"Ana", "ol\xc3\xa1"}, "{\"type\":\"chat\",\"sender\":\"Ana\",\"text\":\"ol\xc3\xa1\"}"},
        {fs::Roots{1, {{"C:", "C:\\", proto::FsEntryKindValue::drive, 0, std::nullopt}}, "C:\\Users\\ana"},
         R"({"type":"fsRoots","reqId":1,"entries":[{"name":"C:","path":"C:\\","kind":"drive","size":0,"modified":null}],"home":"C:\\Users\\ana"})"},
        {fs::Listed{2, "/tmp", std::nullopt, {}, true},
         R"({"type":"fsListed","reqId":2,"path":"/tmp","parent":null,"entries":[],"truncated":true})"},
        {fs::Ok{5}, R"({"type":"fsOk","reqId":5})"},
        {fs::Error{std::nullopt, 8, proto::FsErrorCodeValue::notEmpty, "not empty"},
         R"({"type":"fsError","reqId":null,"transferId":8,"code":"notEmpty","message":"not empty"})"},
        {fs::Error{3, std::nullopt, proto::FsErrorCode::from_wire(9), "?"},
         R"({"type":"fsError","reqId":3,"transferId":null,"code":9,"message":"?"})"},
        {fs::DownloadMeta{8, "big.iso", 5000000000ull},
         R"({"type":"fsDownloadMeta","transferId":8,"name":"big.iso","size":5000000000})"},
        {fs::DownloadChunk{8, 3, {'a', 'b'}, false},
         R"({"type":"fsDownloadChunk","transferId":8,"offset":3,"dataBase64":"YWI=","eof":false})"},
        {fs::UploadAck{8, 10, true}, R"({"type":"fsUploadAck","transferId":8,"offset":10,"done":true})"},
        {event::Closed{Problem::of(ProblemKind::CodeChanged), false},
         R"({"type":"closed","reason":{"kind":"codeChanged"},"retry":false})"},
    };
    std::vector<bool> covered(std::variant_size_v<SessionEvent>);
    for (const auto& [event, json] : cases) {
        EXPECT_EQ(json_of(event), json);
        covered[event.index()] = true;
    }
    for (std::size_t i = 0; i < covered.size(); ++i) EXPECT_TRUE(covered[i]) << "kind " << i << " has no case";
}

TEST(SessionEvent, AppendsToWhatTheBufferHolds) {
    std::string out = "[";
    serialize_session_event(fs::Ok{1}, out);
    EXPECT_EQ(out, R"([{"type":"fsOk","reqId":1})");
}

}  // namespace
}  // namespace tovrick::link
