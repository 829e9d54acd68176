#include "engine_fixture.hpp"

#include "base/base64.hpp"
#include "base/trace_capture.hpp"

namespace tovrick::link::test {
namespace {

namespace msg = proto::controller_msg;
namespace ev = proto::input_event;
namespace fs = proto::fs_request;
namespace term = proto::term_request;
using proto::ControllerMsg;

struct Row {
    std::string json;
    std::vector<ControllerMsg> control;  // frames in the command queue
    std::vector<ControllerMsg> bulk;     // frames on the bulk lane
    std::string reply;                   // the one reply, or none
};

std::string ok(int id) { return R"({"type":"reply","id":)" + std::to_string(id) + R"(,"ok":null})"; }
std::string failed(int id, const std::string& detail) {
    return R"({"type":"reply","id":)" + std::to_string(id) + R"(,"err":{"kind":"failed","detail":")" + detail + R"("}})";
}
std::string no_session(int id) {
    return R"({"type":"reply","id":)" + std::to_string(id) + R"(,"err":{"kind":"noSession"}})";
}
std::string quality(int fps, int kbps, const std::string& codec) {
    return R"({"fps":)" + std::to_string(fps) + R"(,"bitrateKbps":)" + std::to_string(kbps) +
           R"(,"maxShort":720,"adaptive":true,"codec":)" + codec + "}";
}
msg::Settings settings(std::uint8_t fps, std::uint32_t kbps, proto::Codec codec = proto::CodecValue::H264) {
    return {{.fps = fps, .bitrate_kbps = kbps, .max_short = 720, .adaptive = true, .codec = codec}};
}
std::string views(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(R"({"display":)") + std::to_string(i) + "}";
    return out + "]";
}
std::vector<proto::StreamView> stream_views(int n) {
    std::vector<proto::StreamView> out;
    for (int i = 0; i < n; ++i) out.push_back({static_cast<std::uint8_t>(i), 0});
    return out;
}
msg::Fs fs_request(proto::FsRequest request) { return msg::Fs{std::move(request)}; }
msg::Terminal terminal(proto::TermRequest request) { return msg::Terminal{std::move(request)}; }
proto::Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct ConsoleDispatchTest : EngineFixture {
    Session session;
    void SetUp() override {
        start();
        session = add_session();
        session.handle.received->streams[0].last = 77;
        session.handle.received->streams[2].last = 5;
    }

    void check(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.json.substr(0, 160));
            send(row.json);
            EXPECT_EQ(control_frames(session.handle), row.control);
            EXPECT_EQ(bulk_frames(session.handle), row.bulk);
            const auto replies = console_texts();
            if (row.reply.empty()) {
                EXPECT_TRUE(replies.empty());
            } else {
                EXPECT_EQ(replies, std::vector<std::string>{row.reply});
            }
        }
    }
};

TEST_F(ConsoleDispatchTest, ControlLaneCommandsAreClampedAndQueued) {
    const std::string chat4096(4096, 'c');
    check({
        {R"({"id":1,"cmd":"input","sid":1,"events":[{"type":"key","code":"KeyA","down":true}]})",
         {msg::Input{kNow, {ev::Key{"KeyA", true}}}}, {}, ok(1)},
        {R"({"id":2,"cmd":"settings","sid":1,"settings":)" + quality(0, 50, "9") + "}",
         {settings(1, 100)}, {}, ok(2)},
        {R"({"id":3,"cmd":"settings","sid":1,"settings":)" + quality(200, 250000, R"("av1")") + "}",
         {settings(120, 100000, proto::CodecValue::AV1)}, {}, ok(3)},
        {R"({"id":4,"cmd":"settings","sid":1,"settings":)" + quality(60, 100, "1") + "}",
         {settings(60, 100, proto::CodecValue::H265)}, {}, ok(4)},
        {R"({"id":5,"cmd":"settings","sid":1,"settings":)" + quality(60, 101, R"("h264")") + "}",
         {settings(60, 101)}, {}, ok(5)},
        {R"({"id":6,"cmd":"keyframe","sid":1})", {msg::RequestKeyframe{77, 0}}, {}, ok(6)},
        {R"({"id":7,"cmd":"keyframe","sid":1,"stream":2})", {msg::RequestKeyframe{5, 2}}, {}, ok(7)},
        {R"({"id":8,"cmd":"keyframe","sid":1,"stream":4})", {}, {}, ok(8)},
        {R"({"id":9,"cmd":"application","sid":1,"window":7})", {msg::Application{7}}, {}, ok(9)},
        {R"({"id":10,"cmd":"application","sid":1,"window":null})", {msg::Application{}}, {}, ok(10)},
        {R"({"id":11,"cmd":"display","sid":1,"index":2})", {msg::SelectDisplay{2}}, {}, ok(11)},
        {R"({"id":12,"cmd":"view","sid":1,"streams":)" + views(6) + "}", {msg::View{stream_views(4)}}, {}, ok(12)},
        {R"({"id":13,"cmd":"audio","sid":1,"enabled":true})", {msg::Audio{true}}, {}, ok(13)},
        {R"({"id":14,"cmd":"privacy","sid":1,"on":true})", {msg::Privacy{true}}, {}, ok(14)},
        {R"({"id":15,"cmd":"extend","sid":1,"on":false})", {msg::Extend{false}}, {}, ok(15)},
        {R"({"id":16,"cmd":"chat","sid":1,"text":"  hi there \n"})", {msg::Chat{"hi there"}}, {}, ok(16)},
        {R"({"id":17,"cmd":"chat","sid":1,"text":"   "})", {}, {}, ok(17)},
        {R"({"id":18,"cmd":"chat","sid":9,"text":" "})", {}, {}, ok(18)},
        {R"({"id":19,"cmd":"chat","sid":1,"text":" )" + chat4096 + R"( "})", {msg::Chat{chat4096}}, {}, ok(19)},
        {R"({"id":20,"cmd":"chat","sid":1,"text":")" + chat4096 + R"(c"})", {}, {}, ok(20)},
        {R"({"cmd":"audio","sid":1,"enabled":false})", {msg::Audio{false}}, {}, ""},
        {R"({"id":21,"cmd":"ack","sid":1,"seq":3})", {}, {}, ok(21)},
    });
}

TEST_F(ConsoleDispatchTest, TerminalCommandsAreShapedForTheHost) {
    const std::string token = "00112233445566778899aabbccddEEFF";
    const proto::TermToken token_bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::string open = R"({"id":1,"cmd":"terminalOpen","sid":1,"term":3,"size":)";
    check({
        {open + R"({"cols":0,"rows":0}})", {terminal(term::Open{3, {1, 1}, std::nullopt})}, {}, ok(1)},
        {open + R"({"cols":5000,"rows":5000}})", {terminal(term::Open{3, {1000, 500}, std::nullopt})}, {}, ok(1)},
        {open + R"({"cols":80,"rows":24},"resume":{"token":"  )" + token + R"( ","offset":9}})",
         {terminal(term::Open{3, {80, 24}, proto::Resume{token_bytes, 9}})}, {}, ok(1)},
        {open + R"({"cols":80,"rows":24},"resume":{"token":")" + token.substr(1) + R"(","offset":9}})", {}, {},
         failed(1, "invalid terminal token")},
        {open + R"({"cols":80,"rows":24},"resume":{"token":")" + token + R"(0","offset":9}})", {}, {},
         failed(1, "invalid terminal token")},
        {open + R"({"cols":80,"rows":24},"resume":{"token":"g)" + token.substr(1) + R"(","offset":9}})", {}, {},
         failed(1, "invalid terminal token")},
        {R"({"id":2,"cmd":"terminalResize","sid":1,"term":3,"size":{"cols":0,"rows":501}})",
         {terminal(term::Resize{3, {1, 500}})}, {}, ok(2)},
        {R"({"id":3,"cmd":"terminalAck","sid":1,"term":3,"offset":18446744073709551615})",
         {terminal(term::Ack{3, 18446744073709551615u})}, {}, ok(3)},
        {R"({"id":4,"cmd":"terminalClose","sid":1,"term":3})", {terminal(term::Close{3})}, {}, ok(4)},
        {R"({"id":5,"cmd":"terminalInput","sid":1,"term":3,"data":""})", {}, {}, ok(5)},
        {R"({"id":6,"cmd":"terminalClose","sid":9,"term":3})", {}, {}, no_session(6)},
    });
}

TEST_F(ConsoleDispatchTest, TerminalInputTravelsInPiecesUpToOneMebibyte) {
    struct Case {
        std::size_t length;
        std::vector<std::size_t> pieces;
        bool refused;
    };
    for (const Case& c : {Case{40000, {16384, 16384, 7232}, false}, Case{1048576, std::vector<std::size_t>(64, 16384), false},
                          Case{1048577, {}, true}}) {
        std::string data(c.length, 'a');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
        send(R"({"id":1,"cmd":"terminalInput","sid":1,"term":2,"data":")" + data + R"("})");
        std::vector<std::size_t> sizes;
        std::string joined;
        for (const auto& m : control_frames(session.handle)) {
            const auto& input = std::get<term::Input>(*std::get<msg::Terminal>(m).request);
            EXPECT_EQ(input.id, 2u);
            sizes.push_back(input.data.size());
            joined.append(input.data.begin(), input.data.end());
        }
        EXPECT_EQ(sizes, c.pieces);
        if (!c.refused) {
            EXPECT_EQ(joined, data);
        }
        EXPECT_EQ(console_texts(), std::vector<std::string>{c.refused ? failed(1, "the terminal input is too large") : ok(1)});
    }
}

TEST_F(ConsoleDispatchTest, FileManagerRequestsGoOnTheBulkLane) {
    const std::string chunk = R"({"id":9,"cmd":"fsUploadChunk","sid":1,"transferId":4,"offset":12,"eof":true,"dataBase64":)";
    check({
        {R"({"id":1,"cmd":"fsRoots","sid":1,"reqId":5})", {}, {fs_request(fs::Roots{5})}, ok(1)},
        {R"({"id":2,"cmd":"fsList","sid":1,"reqId":6,"path":"C:\\Users"})", {}, {fs_request(fs::List{6, "C:\\Users"})}, ok(2)},
        {R"({"id":3,"cmd":"fsMkdir","sid":1,"reqId":7,"path":"/tmp/a"})", {}, {fs_request(fs::Mkdir{7, "/tmp/a"})}, ok(3)},
        {R"({"id":4,"cmd":"fsRename","sid":1,"reqId":8,"from":"a","to":"b"})", {}, {fs_request(fs::Rename{8, "a", "b"})}, ok(4)},
        {R"({"id":5,"cmd":"fsDelete","sid":1,"reqId":9,"path":"a","recursive":true})", {},
         {fs_request(fs::Delete{9, "a", true})}, ok(5)},
        {R"({"id":6,"cmd":"fsDownloadStart","sid":1,"transferId":4,"path":"f","offset":100})", {},
         {fs_request(fs::DownloadStart{4, "f", 100})}, ok(6)},
        {R"({"id":7,"cmd":"fsDownloadAck","sid":1,"transferId":4,"offset":200})", {},
         {fs_request(fs::DownloadAck{4, 200})}, ok(7)},
        {R"({"id":8,"cmd":"fsUploadStart","sid":1,"transferId":4,"path":"f","size":3,"overwrite":true})", {},
         {fs_request(fs::UploadStart{4, "f", 3, true})}, ok(8)},
        {chunk + R"("TWFu"})", {}, {fs_request(fs::UploadChunk{4, 12, bytes("Man"), true})}, ok(9)},
        {chunk + R"(" T W\nF\tu\r\f"})", {}, {fs_request(fs::UploadChunk{4, 12, bytes("Man"), true})}, ok(9)},
        {chunk + R"("TWE=TQ=="})", {}, {fs_request(fs::UploadChunk{4, 12, bytes("MaM"), true})}, ok(9)},
        {chunk + R"("TWF="})", {}, {fs_request(fs::UploadChunk{4, 12, bytes("Ma"), true})}, ok(9)},
        {chunk + R"(""})", {}, {fs_request(fs::UploadChunk{4, 12, {}, true})}, ok(9)},
        {chunk + R"("TWF"})", {}, {}, failed(9, "invalid base64 chunk in fsUploadChunk")},
        {chunk + R"("T=Fu"})", {}, {}, failed(9, "invalid base64 chunk in fsUploadChunk")},
        {chunk + R"("TW=u"})", {}, {}, failed(9, "invalid base64 chunk in fsUploadChunk")},
        {chunk + R"("TW-u"})", {}, {}, failed(9, "invalid base64 chunk in fsUploadChunk")},
        {R"({"id":10,"cmd":"fsCancel","sid":1,"transferId":4})", {}, {fs_request(fs::Cancel{4})}, ok(10)},
        {R"({"id":11,"cmd":"fsRoots","sid":2,"reqId":5})", {}, {}, no_session(11)},
    });
}

TEST_F(ConsoleDispatchTest, UploadChunksAreBoundedAndAFullBulkLaneIsReported) {
    const auto chunk = [](std::size_t n) {
        return R"({"id":1,"cmd":"fsUploadChunk","sid":1,"transferId":4,"offset":0,"eof":false,"dataBase64":")" +
               base64_encode(std::vector<std::uint8_t>(n, 7)) + R"("})";
    };
    send(chunk(262144));
    EXPECT_EQ(console_texts(), std::vector<std::string>{ok(1)});
    send(chunk(262145));
    EXPECT_EQ(console_texts(), std::vector<std::string>{failed(1, "file manager chunk too large")});
    EXPECT_EQ(bulk_frames(session.handle).size(), 1u);

    for (int i = 0; i < 32; ++i) send(R"({"cmd":"fsRoots","sid":1,"reqId":1})");
    send(R"({"id":2,"cmd":"fsRoots","sid":1,"reqId":1})");
    EXPECT_EQ(console_texts(), std::vector<std::string>{failed(2, "bulk lane is busy, retry file manager request")});
}

TEST_F(ConsoleDispatchTest, CallsAndMessagesThatAreNotRequests) {
    trace::Capture capture;
    check({
        {R"({"id":1,"cmd":"appInfo"})", {}, {}, R"({"type":"reply","id":1,"ok":{"version":"1.0"}})"},
        {R"({"id":2,"cmd":"ping"})", {}, {}, ok(2)},
        {R"({"cmd":"ping"})", {}, {}, ""},
        {"not json", {}, {}, ""},
        {R"({"cmd":"nope","id":"x"})", {}, {}, ""},
        {R"({"id":7,"cmd":"nope"})", {}, {},
         failed(7, "data did not match any variant of untagged enum Call at line 1 column 21")},
        {R"({"id":3,"cmd":"fileListed","req":1,"entries":[]})", {}, {}, ""},
        {R"({"id":4,"cmd":"remoteClose","sid":1,"file":99})", {}, {}, ok(4)},
        {R"({"id":5,"cmd":"remoteList","sid":1,"clip":1,"path":[]})", {}, {},
         failed(5, "these clipboard files are no longer available")},
        {R"({"id":6,"cmd":"remoteList","sid":3,"clip":1,"path":[]})", {}, {}, no_session(6)},
        {R"({"id":8,"cmd":"offerFiles","sid":3,"items":[]})", {}, {}, no_session(8)},
        {R"({"id":9,"cmd":"connect","code":"123456789","ch":1})", {}, {},
         R"({"type":"reply","id":9,"err":{"kind":"notConnected"}})"},
    });
    std::vector<std::string> bad;
    for (const auto& e : capture.events()) {
        if (e.message.starts_with("bad message from the console: ")) bad.push_back(e.message);
    }
    ASSERT_EQ(bad.size(), 3u);
    EXPECT_EQ(bad[2], "bad message from the console: data did not match any variant of untagged enum Call at line 1 column 21");
}

TEST_F(ConsoleDispatchTest, MicSetsTheForwardingFlagOfAnExistingSessionOnly) {
    send(R"({"id":1,"cmd":"mic","sid":1,"enabled":true})");
    EXPECT_TRUE(session.handle.mic_forwarding->load());
    EXPECT_EQ(control_frames(session.handle), std::vector<ControllerMsg>{msg::Mic{true}});
    send(R"({"id":2,"cmd":"mic","sid":5,"enabled":false})");
    EXPECT_TRUE(session.handle.mic_forwarding->load());
    EXPECT_EQ(console_texts(), (std::vector<std::string>{ok(1), no_session(2)}));
}

TEST_F(ConsoleDispatchTest, AClosedQueueAnswersSessionEnded) {
    close_session_queue(*session.handle.commands);
    send(R"({"id":1,"cmd":"audio","sid":1,"enabled":true})");
    EXPECT_EQ(console_texts(), std::vector<std::string>{R"({"type":"reply","id":1,"err":{"kind":"sessionEnded"}})"});
}

}  // namespace
}  // namespace tovrick::link::test
