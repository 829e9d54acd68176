#include "link/console/console_request.hpp"

#include <gtest/gtest.h>

namespace tovrick::link {
namespace {

namespace ie = proto::input_event;

Request call_of(std::optional<std::uint32_t> id, Call c) {
    return {id, std::move(c)};
}
Request command_of(std::uint32_t sid, CommandBody body) {
    return {std::nullopt, Command{sid, std::move(body)}};
}

proto::QualitySettings quality(std::uint8_t fps, proto::Codec codec, bool draw_cursor = false) {
    return {.fps = fps, .bitrate_kbps = 8000, .max_short = 720, .adaptive = false, .codec = codec,
            .draw_cursor = draw_cursor};
}

TEST(ConsoleRequest, DecodesCallsAndCommandsWithTheirDefaults) {
    call::Connect plain;
    plain.code = "123 456 789";
    plain.ch = 3;

    call::Connect bare;
    bare.code = "1";

    call::Connect full;
    full.code = "123456789";
    full.ch = 1;
    full.clipboard = true;
    full.resume = std::array<std::uint8_t, 16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
    full.host_key = "k";
    full.pairing = "123-456";
    full.settings = quality(60, proto::CodecValue::H265, true);
    full.audio = true;
    full.view = {{0, 0}, {2, 1080}};
    full.privacy = true;
    full.terminal = true;
    full.application = true;
    full.view_only = true;

    const std::pair<std::string, Request> cases[] = {
        {R"({"id":7,"cmd":"ping"})", call_of(7, call::Ping{})},
        {R"({"cmd":"ping","extra":[1,2]})", call_of(std::nullopt, call::Ping{})},
        {R"({"id":null,"cmd":"appInfo","x":{"y":1}})", call_of(std::nullopt, call::AppInfo{})},
        {" \n{\"cmd\":\"ping\",\"id\":4294967295}\r\n\t", call_of(4294967295u, call::Ping{})},
        {R"({"cmd":"connect","code":"123 456 789","ch":3})", call_of(std::nullopt, plain)},
        {R"({"cmd":"connect","id":2,"code":"123456789","ch":1,"clipboard":true,
            "resume":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255],"hostKey":"k","pairing":"123-456",
            "settings":{"fps":60,"bitrateKbps":8000,"maxShort":720,"adaptive":false,"codec":"h265","drawCursor":true},
            "audio":true,"view":[{"display":0},{"display":2,"maxShort":1080}],"privacy":true,"terminal":true,
            "application":true,"viewOnly":true,"unknown":null})",
         call_of(2, full)},
        {R"({"cmd":"connect","code":"1","ch":0,"resume":null,"hostKey":null,"pairing":null})",
         call_of(std::nullopt, bare)},
        {R"({"cmd":"offerFiles","sid":1,"items":[{"path":["a","b.txt"],"kind":"file","size":3,"mtime":17},
            {"path":["l"],"kind":2,"size":0,"target":"b.txt"},{"path":["x"],"kind":9,"size":1,"mtime":null}]})",
         call_of(std::nullopt, call::OfferFiles{1,
                                                {{{"a", "b.txt"}, proto::FileKindValue::file, 3, 17, std::nullopt},
                                                 {{"l"}, proto::FileKindValue::link, 0, std::nullopt, "b.txt"},
                                                 {{"x"}, proto::FileKind::from_wire(9), 1, std::nullopt, std::nullopt}}})},
        {R"({"cmd":"fileListed","req":4})", call_of(std::nullopt, call::FileListed{4, {}, std::nullopt})},
        {R"({"cmd":"fileListed","req":4,"error":"busy"})",
         call_of(std::nullopt, call::FileListed{4, {}, proto::FileErrorValue::busy})},
        {R"({"cmd":"fileListed","req":4,"error":12})",
         call_of(std::nullopt, call::FileListed{4, {}, proto::FileError::from_wire(12)})},
        {R"({"cmd":"remoteList","sid":1,"clip":2,"path":[]})",
         call_of(std::nullopt, call::RemoteList{1, 2, {}, false})},
        {R"({"cmd":"remoteRead","sid":1,"clip":2,"file":3,"req":4,"path":["d","f"],"size":5000000000,"offset":7,"len":65536})",
         call_of(std::nullopt, call::RemoteRead{1, 2, 3, 4, {"d", "f"}, 5000000000ull, std::nullopt, 7, 65536})},
        {R"({"cmd":"remoteClose","sid":1,"file":3})", call_of(std::nullopt, call::RemoteClose{1, 3})},

        {R"({"cmd":"keyframe","sid":4})", command_of(4, command::Keyframe{0})},
        {R"({"cmd":"application","sid":1,"window":null})", command_of(1, command::Application{})},
        {R"({"cmd":"application","sid":1})", command_of(1, command::Application{})},
        {R"({"cmd":"application","sid":1,"window":12})", command_of(1, command::Application{12})},
        {R"({"cmd":"input","sid":1,"events":[]})", command_of(1, command::Input{})},
        {R"({"cmd":"settings","sid":2,"settings":{"fps":0,"bitrateKbps":8000,"maxShort":720,"adaptive":false,"codec":9,"zoom":[1]}})",
         command_of(2, command::Settings{quality(0, proto::Codec::from_wire(9))})},
        {R"({"sid":2,"cmd":"view","streams":[{"display":2}]})", command_of(2, command::View{{{2, 0}}})},
        {R"({"cmd":"ack","sid":1,"seq":99})", command_of(1, command::Ack{99, 0})},
        {R"({"cmd":"terminalOpen","sid":1,"term":5,"size":{"cols":80,"rows":24,"x":0},"resume":{"token":"ab","offset":9}})",
         command_of(1, command::TerminalOpen{5, {80, 24}, TerminalResume{"ab", 9}})},
        {R"({"cmd":"fsDelete","sid":1,"reqId":3,"path":"/x"})", command_of(1, command::FsDelete{3, "/x", false})},
        {R"({"cmd":"fsDownloadStart","sid":1,"transferId":2,"path":"/a"})",
         command_of(1, command::FsDownloadStart{2, "/a", 0})},
        {R"({"cmd":"fsUploadChunk","sid":1,"transferId":2,"offset":18446744073709551615,"dataBase64":"","eof":true})",
         command_of(1, command::FsUploadChunk{2, 18446744073709551615ull, "", true})},
        {R"({"cmd":"disconnect","sid":0})", command_of(0, command::Disconnect{})},
    };
    for (const auto& [text, expected] : cases) {
        const auto decoded = decode_request(text);
        ASSERT_TRUE(decoded) << text << "\n" << decoded.error().text();
        EXPECT_EQ(*decoded, expected) << text;
    }
}

TEST(ConsoleRequest, DecodesEveryInputEventKind) {
    const auto decoded = decode_request(R"({"cmd":"input","sid":1,"events":[
        {"type":"mouseMove","x":0.25,"y":1},
        {"type":"mouseMove","x":-1e-3,"y":0.5,"stream":3},
        {"type":"mouseDelta","dx":-40000,"dy":2147483647},
        {"type":"mouseButton","button":"left","down":true},
        {"type":"mouseButton","button":0,"down":true},
        {"type":"mouseButton","button":7,"down":false},
        {"type":"wheel","dx":-32768,"dy":120},
        {"type":"key","code":"Enter","down":false},
        {"type":"text","text":"h\u00e9"},
        {"type":"releaseAll","x":1},
        {"type":"touch","id":2,"phase":"cancel","x":0,"y":1},
        {"type":"system","action":"volumeDown"},
        {"type":"gamepad","pad":1},
        {"type":"gamepad","pad":0,"buttons":65535,"leftTrigger":255,"rightTrigger":1,"leftX":-32768,"leftY":2,"rightX":3,"rightY":32767},
        {"type":"gamepadRemoved","pad":3}]})");
    ASSERT_TRUE(decoded) << decoded.error().text();
    const std::vector<proto::InputEvent> expected = {
        ie::MouseMove{0.25f, 1.0f, 0},
        ie::MouseMove{-1e-3f, 0.5f, 3},
        ie::MouseDelta{-40000, 2147483647},
        ie::MouseButton{proto::MouseButtonValue::left, true},
        ie::MouseButton{proto::MouseButtonValue::left, true},
        ie::MouseButton{proto::MouseButton::from_wire(7), false},
        ie::Wheel{-32768, 120},
        ie::Key{"Enter", false},
        ie::Text{"h\xc3\xa9"},
        ie::ReleaseAll{},
        ie::Touch{2, proto::TouchPhaseValue::cancel, 0.0f, 1.0f},
        ie::System{proto::SystemActionValue::volumeDown},
        ie::Gamepad{1, 0, 0, 0, 0, 0, 0, 0},
        ie::Gamepad{0, 65535, 255, 1, -32768, 2, 3, 32767},
        ie::GamepadRemoved{3},
    };
    EXPECT_EQ(*decoded, command_of(1, command::Input{expected}));
}

TEST(ConsoleRequest, RefusesMessagesWithTheReasonAndPosition) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":3,"cmd":"nope"})", "data did not match any variant of untagged enum Call at line 1 column 21"},
        {"{\n  \"cmd\": \"nope\"\n}", "data did not match any variant of untagged enum Call at line 3 column 1"},
        {R"({"id":-1,"cmd":"ping"})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
        {R"({"id":4294967296,"cmd":"ping"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
        {R"({"id":1.0,"cmd":"ping"})", "invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
        {R"({"id":"7","cmd":"ping"})", "invalid type: string \"7\", expected u32 at line 1 column 9"},
        {R"({"id":1,"id":2,"cmd":"ping"})", "duplicate field `id` at line 1 column 12"},
        {R"([{"cmd":"ping"}])", "invalid type: sequence, expected a map at line 1 column 16"},
        {R"({"cmd":"ping"} {})", "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 16"},
        {R"({"cmd":"ping")", "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 14"},
        {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
        // Every one of these fails inside the body, so only the common reason is told.
        {R"({"cmd":"connect","code":"1","ch":0,"settings":null})",
         "data did not match any variant of untagged enum Call at line 1 column 51"},
        {R"({"cmd":"connect","code":"1","ch":0,"resume":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]})",
         "data did not match any variant of untagged enum Call at line 1 column 82"},
        {R"({"cmd":"connect","code":"1","ch":0,"resume":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})",
         "data did not match any variant of untagged enum Call at line 1 column 88"},
        {R"({"cmd":"connect","code":"1","ch":0,"resume":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,256]})",
         "data did not match any variant of untagged enum Call at line 1 column 86"},
        {R"({"cmd":"keyframe"})", "data did not match any variant of untagged enum Call at line 1 column 18"},
        {R"({"cmd":"ack","sid":1,"seq":1,"seq":2})", "data did not match any variant of untagged enum Call at line 1 column 37"},
        {R"({"cmd":"ping","cmd":"ping"})", "data did not match any variant of untagged enum Call at line 1 column 27"},
        {R"({"cmd":"Ping"})", "data did not match any variant of untagged enum Call at line 1 column 14"},
        {R"({"sid":1})", "data did not match any variant of untagged enum Call at line 1 column 9"},
        {R"({"cmd":"settings","sid":1,"settings":{"fps":30,"bitrateKbps":1,"maxShort":1,"adaptive":true}})",
         "data did not match any variant of untagged enum Call at line 1 column 93"},
        {R"({"cmd":"audio","sid":1,"enabled":0})", "data did not match any variant of untagged enum Call at line 1 column 35"},
        {R"({"cmd":"display","sid":1,"index":1e0})", "data did not match any variant of untagged enum Call at line 1 column 37"},
    };
    for (const auto& [text, message] : cases) {
        const auto decoded = decode_request(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().text(), message) << text;
    }
}

TEST(ConsoleRequest, NestedValuesTellWhatIsWrongWithThem) {
    const std::pair<std::string, std::string> events[] = {
        {R"({"type":"mouseMove","x":"0.25","y":1})", "invalid type: string \"0.25\", expected f32 at line 1 column 30"},
        {R"({"type":"mouseButton","button":-1,"down":true})",
         "invalid value: integer `-1`, expected the name or number of a MouseButton at line 1 column 33"},
        {R"({"type":"mouseButton","button":1.5,"down":true})",
         "invalid type: floating point `1.5`, expected the name or number of a MouseButton at line 1 column 34"},
        {R"({"type":"mouseButton","button":4294967296,"down":true})",
         "invalid value: integer `4294967296`, expected the name or number of a MouseButton at line 1 column 41"},
        {R"({"type":"mouseButton","button":null,"down":true})",
         "invalid type: null, expected the name or number of a MouseButton at line 1 column 35"},
        {R"({"type":"mouseButton","button":"Left","down":true})",
         "unknown variant `Left`, expected one of `left`, `right`, `middle`, `back`, `forward` at line 1 column 37"},
        {R"({"type":"wheel","dx":0,"dy":40000})", "invalid value: integer `40000`, expected i16 at line 1 column 33"},
        {R"({"type":"key","code":"Enter","down":1})", "invalid type: integer `1`, expected a boolean at line 1 column 37"},
        {R"({"type":"touch","id":1,"phase":"up","x":0})", "missing field `y` at line 1 column 42"},
        {R"({"type":"hover"})",
         "unknown variant `hover`, expected one of `mouseMove`, `mouseDelta`, `mouseButton`, `wheel`, `key`, `text`, "
         "`releaseAll`, `touch`, `system`, `gamepad`, `gamepadRemoved` at line 1 column 15"},
        {R"({"pad":1})", "missing field `type` at line 1 column 9"},
        {R"({"type":"gamepad","pad":1,"pad":2})", "duplicate field `pad` at line 1 column 31"},
    };
    for (const auto& [text, message] : events) {
        const auto decoded = decode_console_value<proto::InputEvent>(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().text(), message) << text;
    }

    const std::pair<std::string, std::string> settings[] = {
        {R"({"fps":300,"bitrateKbps":1,"maxShort":1,"adaptive":true,"codec":0})",
         "invalid value: integer `300`, expected u8 at line 1 column 10"},
        {R"({"fps":30.0,"bitrateKbps":1,"maxShort":1,"adaptive":true,"codec":0})",
         "invalid type: floating point `30.0`, expected u8 at line 1 column 11"},
        {R"({"fps":30,"bitrateKbps":1,"maxShort":1,"adaptive":true})", "missing field `codec` at line 1 column 55"},
        {R"({"fps":30,"fps":30,"bitrateKbps":1,"maxShort":1,"adaptive":true,"codec":0})",
         "duplicate field `fps` at line 1 column 15"},
        {R"({"fps":30,"bitrateKbps":1,"maxShort":1,"adaptive":true,"codec":"H264"})",
         "unknown variant `H264`, expected one of `h264`, `h265`, `av1` at line 1 column 69"},
        {R"({"fps":30,"bitrateKbps":1,"maxShort":1,"adaptive":null,"codec":0})",
         "invalid type: null, expected a boolean at line 1 column 54"},
        {"[]", "invalid type: sequence, expected struct QualitySettings at line 1 column 2"},
    };
    for (const auto& [text, message] : settings) {
        const auto decoded = decode_console_value<proto::QualitySettings>(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().text(), message) << text;
    }

    EXPECT_EQ(decode_console_value<proto::StreamView>(R"({"maxShort":720})").error().text(),
              "missing field `display` at line 1 column 16");
    EXPECT_EQ(decode_console_value<proto::StreamView>(R"({"display":2})").value(), (proto::StreamView{2, 0}));
    EXPECT_EQ(decode_console_value<proto::TermSize>(R"({"cols":80,"rows":24,"x":0})").value(), (proto::TermSize{80, 24}));
    EXPECT_EQ(decode_console_value<proto::QualitySettings>(
                  R"({"fps":30,"bitrateKbps":4000,"maxShort":1080,"adaptive":true,"codec":"av1"})")
                  .value()
                  .codec,
              proto::Codec(proto::CodecValue::AV1));
}

TEST(ConsoleRequest, IdAloneSurvivesABodyThatDoesNotDecode) {
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {R"({"id":3,"cmd":"nope"})", 3},
        {R"({"cmd":{"deep":[1,{"x":null}]},"id":0})", 0},
        {R"({"id":null,"cmd":"nope"})", std::nullopt},
        {R"({"id":-1,"cmd":"ping"})", std::nullopt},
        {R"({"id":1,"id":1})", std::nullopt},
        {R"({"id":1)", std::nullopt},
        {R"(5)", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(decode_request_id(text), id) << text;
}

TEST(ConsoleRequest, FileErrorNamesMatchExactly) {
    EXPECT_EQ(file_error_from_name("notFound"), 0u);
    EXPECT_EQ(file_error_from_name("closed"), 9u);
    EXPECT_EQ(file_error_from_name("Closed"), std::nullopt);
    EXPECT_EQ(file_error_from_name(""), std::nullopt);
}

}  // namespace
}  // namespace tovrick::link
