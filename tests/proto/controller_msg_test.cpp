#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "proto/controller_msg.hpp"
#include "wire_test_support.hpp"

namespace tovrick::proto {
namespace {

using namespace testing_wire;

const std::string kCert32 = "58 20" + std::string(64, 'c');

TEST(ControllerMsgGolden, MessageExamples) {
    expect_reads<ControllerMsg>("82 08 81 f5", controller_msg::Audio{true});
    expect_reads<ControllerMsg>("82 08 83 f5 07 61 78", controller_msg::Audio{true}, "82 08 81 f5");
    expect_reads<ControllerMsg>("82 04 81 19 012c", controller_msg::RequestKeyframe{300, 0});
    expect_reads<ControllerMsg>("82 04 82 19 012c 00", controller_msg::RequestKeyframe{300, 0}, "82 04 81 19 012c");
    expect_reads<ControllerMsg>("82 04 82 19 012c 02", controller_msg::RequestKeyframe{300, 2});
    expect_reads<ControllerMsg>("82 10 80", controller_msg::Application{});
    expect_reads<ControllerMsg>("82 10 81 f6", controller_msg::Application{}, "82 10 80");
    expect_reads<ControllerMsg>("82 10 81 07", controller_msg::Application{7});
    expect_reads<ControllerMsg>("82 05 81 02", controller_msg::SelectDisplay{2});
    expect_reads<ControllerMsg>("82 11 81 61 61", controller_msg::Chat{"a"});
    expect_reads<ControllerMsg>("82 0b 81 82 82 00 00 82 01 19 02d0",
                                controller_msg::View{{StreamView{0, 0}, StreamView{1, 720}}});
    expect_reads<ControllerMsg>("82 0b 9f 9f 81 02 ff ff", controller_msg::View{{StreamView{2, 0}}}, "82 0b 81 81 82 02 00");
    expect_reads<ControllerMsg>("82 12 81 82 02 82 07 63 433a5c", controller_msg::Fs{fs_request::List{7, "C:\\"}});
    expect_reads<ControllerMsg>("82 12 81 82 07 82 03 19 012c", controller_msg::Fs{fs_request::DownloadAck{3, 300}});
    expect_reads<ControllerMsg>("82 12 80", controller_msg::Fs{});
    expect_reads<ControllerMsg>("82 12 81 f6", controller_msg::Fs{}, "82 12 80");
    expect_reads<ControllerMsg>("82 0c 80", controller_msg::Files{});
    expect_reads<ControllerMsg>("82 09 81 83 01 80" + kCert32,
                                controller_msg::Direct{DirectOffer{1, {}, filled<32>(0xcc), std::nullopt}});
}

TEST(ControllerMsgGolden, SkippedItemsAndEvents) {
    const trace::Capture capture;
    expect_reads<ControllerMsg>("82 0e 81 82 18 63 80", controller_msg::Terminal{}, "82 0e 80");
    expect_reads<ControllerMsg>("82 0c 81 82 09 82 01 02", controller_msg::Files{}, "82 0c 80");
    for (auto item : {"82 0b 81 01", "82 00 81 01", "82 20 81 01"})
        expect_reads<ControllerMsg>(std::string("82 12 81 ") + item + "", controller_msg::Fs{}, "82 12 80");
    // Events of a newer variant drop out one by one.
    expect_reads<ControllerMsg>("82 01 82 05 81 82 18 fa 80", controller_msg::Input{5, {}}, "82 01 82 05 80");
    expect_reads<ControllerMsg>("82 01 82 05 83 82 01 82 01 02 82 0b 80 82 06 80",
                                controller_msg::Input{5, {input_event::MouseDelta{1, 2}, input_event::ReleaseAll{}}},
                                "82 01 82 05 82 82 01 82 01 02 82 06 80");
    const auto lines = capture.with_message("skipping an item from a newer version");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(*lines[2].field("variant"), "11");
    EXPECT_EQ(*lines[4].field("variant"), "-1");
    EXPECT_EQ(*lines[6].field("variant"), "11");
}

TEST(ControllerMsgGolden, QualityViewsAndOffers) {
    const QualitySettings hd{60, 8000, 1080, true, Codec(CodecValue::H264), false};
    expect_reads("85 18 3c 19 1f40 19 0438 f5 00", hd);
    expect_reads("86 18 3c 19 1f40 19 0438 f5 00 f4", hd, "85 18 3c 19 1f40 19 0438 f5 00");
    expect_reads("86 18 3c 19 1f40 19 0438 f5 00 f5", QualitySettings{60, 8000, 1080, true, Codec(CodecValue::H264), true});
    expect_reads("85 18 1e 19 0fa0 19 02d0 f4 07", QualitySettings{30, 4000, 720, false, Codec::from_wire(7), false});
    expect_reads("81 02", StreamView{2, 0}, "82 02 00");
    expect_reads("84 01 81 82 00 82 44 c0000201 19 01bb" + kCert32 + " f6",
                 DirectOffer{1, {SocketAddrV4{{192, 0, 2, 1}, 443}}, filled<32>(0xcc), std::nullopt},
                 "83 01 81 82 00 82 44 c0000201 19 01bb" + kCert32);
    expect_reads("84 01 80" + kCert32 + " 50" + std::string(32, 'd'),
                 DirectOffer{1, {}, filled<32>(0xcc), filled<16>(0xdd)});
    EXPECT_EQ(json_name(Codec(CodecValue::AV1)), "av1");
    EXPECT_EQ(json_name(Codec::from_wire(9)), "9");
}

TEST(ControllerMsgGolden, InputEvents) {
    expect_reads<InputEvent>("82 00 82 fa 3f000000 fa 3e800000", input_event::MouseMove{0.5f, 0.25f, 0});
    expect_reads<InputEvent>("82 00 83 fa 3f000000 fa 3e800000 00", input_event::MouseMove{0.5f, 0.25f, 0},
                             "82 00 82 fa 3f000000 fa 3e800000");
    expect_reads<InputEvent>("82 00 84 fa 3f000000 fa 3e800000 01 63 616263", input_event::MouseMove{0.5f, 0.25f, 1},
                             "82 00 83 fa 3f000000 fa 3e800000 01");
    expect_reads<InputEvent>("82 02 82 07 f5", input_event::MouseButton{MouseButton::from_wire(7), true});
    expect_reads<InputEvent>("82 06 82 01 02", input_event::ReleaseAll{}, "82 06 80");
    expect_reads<InputEvent>("82 06 f6", input_event::ReleaseAll{}, "82 06 80");
    expect_reads<InputEvent>("82 03 82 39 7fff 19 7fff", input_event::Wheel{-32768, 32767});
    expect_reads<InputEvent>("82 04 82 69 53686966744c656674 f5", input_event::Key{"ShiftLeft", true});
    expect_reads<InputEvent>("82 05 81 62 c3a9", input_event::Text{"\xc3\xa9"});
    expect_reads<InputEvent>("82 07 84 01 02 fa 00000000 fa 3f800000",
                             input_event::Touch{1, TouchPhase(TouchPhaseValue::up), 0.0f, 1.0f});
    expect_reads<InputEvent>("82 08 81 09", input_event::System{SystemAction(SystemActionValue::volumeDown)});
    expect_reads<InputEvent>("82 09 88 00 19 0400 00 18 ff 39 7fff 19 7fff 00 20",
                             input_event::Gamepad{0, 0x400, 0, 255, -32768, 32767, 0, -1});
    expect_reads<InputEvent>("82 0a 81 03", input_event::GamepadRemoved{3});
    expect_reads<InputEvent>("82 01 9f 01 02 ff", input_event::MouseDelta{1, 2}, "82 01 82 01 02");

    // A batch on its own, as the host's input reader takes it.
    const auto bytes = from_hex("9f 82 0a 81 03 82 18 63 80 82 06 80 ff");
    cbor::Reader reader(bytes);
    const auto batch = decode_input_batch(reader);
    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->size(), 2u);
    EXPECT_TRUE((*batch)[1] == InputEvent{input_event::ReleaseAll{}});
    EXPECT_EQ(reader.position(), bytes.size());
}

TEST(ControllerMsgGolden, TerminalRequestsAndEvents) {
    const std::string token = "50" + std::string(32, 'e');
    expect_reads<TermRequest>("82 00 82 07 82 18 50 18 18", term_request::Open{7, {80, 24}, std::nullopt});
    expect_reads<TermRequest>("82 00 83 07 82 18 50 18 18 f6", term_request::Open{7, {80, 24}, std::nullopt},
                              "82 00 82 07 82 18 50 18 18");
    expect_reads<TermRequest>("82 00 83 07 82 18 50 18 18 82" + token + " 19 0400",
                              term_request::Open{7, {80, 24}, Resume{filled<16>(0xee), 1024}});
    expect_reads<TermRequest>("82 01 82 01 43 616263", term_request::Input{1, {'a', 'b', 'c'}});
    expect_reads<TermRequest>("82 02 82 01 82 19 ffff 19 ffff", term_request::Resize{1, {65535, 65535}});
    expect_reads<TermRequest>("82 03 83 01 05 f6", term_request::Ack{1, 5}, "82 03 82 01 05");
    expect_reads<TermRequest>("82 04 81 01", term_request::Close{1});
    expect_reads<TermEvent>("82 00 84 01" + token + " 00 f5", term_event::Opened{1, filled<16>(0xee), 0, true});
    expect_reads<TermEvent>("82 01 82 01 40", term_event::Output{1, {}});
    expect_reads<TermEvent>("82 02 81 01", term_event::Exited{1, std::nullopt});
    expect_reads<TermEvent>("82 02 82 01 20", term_event::Exited{1, -1});
    expect_reads<TermEvent>("82 03 82 05 09", term_event::Failed{5, TermError::from_wire(9), std::nullopt});
    expect_reads<TermEvent>("82 03 83 05 04 61 78", term_event::Failed{5, TermError(TermErrorValue::spawnFailed), "x"});
}

TEST(ControllerMsgGolden, FileManagerRequests) {
    expect_reads<FsRequest>("82 05 82 01 61 70", fs_request::Delete{1, "p", false}, "82 05 83 01 61 70 f4");
    expect_reads<FsRequest>("82 05 83 01 61 70 f5", fs_request::Delete{1, "p", true});
    expect_reads<FsRequest>("82 06 82 01 61 70", fs_request::DownloadStart{1, "p", 0}, "82 06 83 01 61 70 00");
    expect_reads<FsRequest>("82 08 83 01 61 70 05", fs_request::UploadStart{1, "p", 5, false}, "82 08 84 01 61 70 05 f4");
    expect_reads<FsRequest>("82 09 84 01 00 40 f5", fs_request::UploadChunk{1, 0, {}, true});
    expect_reads<FsRequest>("82 02 83 07 61 70 61 71", fs_request::List{7, "p"}, "82 02 82 07 61 70");
    expect_reads<FsRequest>("82 04 83 01 61 61 61 62", fs_request::Rename{1, "a", "b"});
    expect_reads<FsRequest>("82 01 81 01", fs_request::Roots{1});
    expect_reads<FsRequest>("82 03 82 01 61 61", fs_request::Mkdir{1, "a"});
    expect_reads<FsRequest>("82 0a 81 01", fs_request::Cancel{1});
}

std::string controller_msg_error(std::string_view hex) {
    const auto outcome = decode_controller_msg(from_hex(hex));
    if (const auto* e = std::get_if<cbor::DecodeError>(&outcome)) return e->text();
    return "no error";
}

TEST(ControllerMsgErrors, PathsAndPositions) {
    expect_errors({
        {controller_msg_error, "82 08 80", missing(0, "ControllerMsg::Audio::enabled", 2)},
        {controller_msg_error, "82 05 81 19 0100", "256 overflows target type at position 3: when converting u16 to u8"},
        {controller_msg_error, "83 08 81 f5 00", "decode error at position 0: expected enum (2-element array)"},
        {controller_msg_error, "9f 08 81 f5 ff", "decode error at position 0: expected enum (2-element array)"},
        {controller_msg_error, "82 01 81 05", missing(1, "ControllerMsg::Input::events", 2)},
        {controller_msg_error, "82 03 80", missing(0, "ControllerMsg::Settings::_0", 2)},
        {controller_msg_error, "82 04 80", missing(0, "ControllerMsg::RequestKeyframe::after", 2)},
        {controller_msg_error, "82 04 82 01 f6", "unexpected type null at position 4: expected u8"},
        {controller_msg_error, "82 0b 80", missing(0, "ControllerMsg::View::streams", 2)},
        {controller_msg_error, "82 11 80", missing(0, "ControllerMsg::Chat::text", 2)},
        {controller_msg_error, "82 0d 81 01", "unexpected type u8 at position 3: expected bool"},
        // A malformed event fails the whole batch.
        {controller_msg_error, "82 01 82 05 81 82 02 81 00",
         missing(1, "InputEvent::MouseButton::down", 2)},
        {controller_msg_error, "82 01 82 05 81 83 00 80 00", "decode error at position 0: expected enum (2-element array)"},
        {controller_msg_error, "82 0e 81 82 01 81 03", missing(1, "TermRequest::Input::data", 2)},
        {decode_error<QualitySettings>, "85 19 012c 19 0fa0 19 02d0 f4 00",
         "300 overflows target type at position 1: when converting u16 to u8"},
        {decode_error<QualitySettings>, "85 18 3c 19 1f40 19 0438 01 00", "unexpected type u8 at position 9: expected bool"},
        {decode_error<QualitySettings>, "82 18 3c 19 1f40", missing(2, "QualitySettings::max_short", 0)},
        {decode_error<QualitySettings>, "86 18 3c 19 1f40 19 0438 f5 00 f6", "unexpected type null at position 11: expected bool"},
        {decode_error<StreamView>, "80", missing(0, "StreamView::display", 0)},
        {decode_error<DirectOffer>, "83 01 80 58 1f" + std::string(62, 'c'),
         "decode error at position 3: byte slice length does not match expected array length"},
        {decode_error<DirectOffer>, "84 01 80" + kCert32 + " 4f" + std::string(30, 'd'),
         "decode error at position 37: byte slice length does not match expected array length"},
        {decode_error<DirectOffer>, "82 01 80", missing(2, "DirectOffer::cert", 0)},
        {decode_error<InputEvent>, "82 00 82 fb 3fe0000000000000 fa 3f000000", "unexpected type f64 at position 3: expected f32"},
        {decode_error<InputEvent>, "82 00 82 f9 3800 fa 3f000000", "unexpected type f16 at position 3: expected f32"},
        {decode_error<InputEvent>, "82 00 83 fa 3f000000 fa 3f000000 f6", "unexpected type null at position 13: expected u8"},
        {decode_error<InputEvent>, "82 01 81 05", missing(1, "InputEvent::MouseDelta::dy", 2)},
        {decode_error<InputEvent>, "82 03 82 00 19 8000", "32768 overflows target type at position 4: when converting u16 to i16"},
        {decode_error<InputEvent>, "82 04 82 62 fffe f5", "invalid utf-8 at position 3"},
        {decode_error<TermRequest>, "82 01 81 03", missing(1, "TermRequest::Input::data", 2)},
        {decode_error<TermRequest>, "82 00 83 07 82 18 50 18 18 82 4f" + std::string(30, 'e') + " 00",
         "decode error at position 10: byte slice length does not match expected array length"},
        {decode_error<TermRequest>, "82 00 83 07 82 18 50 18 18 82 51" + std::string(34, 'e') + " 00",
         "decode error at position 10: byte slice length does not match expected array length"},
        {decode_error<TermRequest>, "82 02 82 01 82 1a 00010000 01",
         "65536 overflows target type at position 5: when converting u32 to u16"},
        {decode_error<TermRequest>, "82 00 82 07 81 18 50", missing(1, "TermSize::rows", 4)},
        {decode_error<TermEvent>, "82 00 83 01 50" + std::string(32, 'e') + " 00", missing(3, "TermEvent::Opened::resumed", 2)},
        {decode_error<TermEvent>, "82 03 81 05", missing(1, "TermEvent::Failed::error", 2)},
        {decode_error<FsRequest>, "82 05 83 01 61 61 f6", "unexpected type null at position 6: expected bool"},
        {decode_error<FsRequest>, "82 09 83 01 00 40", missing(3, "FsRequest::UploadChunk::eof", 2)},
        {decode_error<FsRequest>, "9f 01 81 01 ff", "decode error at position 0: expected enum (2-element array)"},
        {decode_error<FsRequest>, "82 01 81 1b 0000000100000000",
         "4294967296 overflows target type at position 3: when converting u64 to u32"},
    });
}

TEST(ControllerMsgSet, VariantTableAndUnknownNumbers) {
    const std::pair<ControllerMsg, std::int64_t> rows[] = {
        {controller_msg::Input{}, 1},      {controller_msg::Settings{}, 3},  {controller_msg::RequestKeyframe{}, 4},
        {controller_msg::SelectDisplay{}, 5}, {controller_msg::Clipboard{}, 7}, {controller_msg::Audio{}, 8},
        {controller_msg::Direct{}, 9},     {controller_msg::Mic{}, 10},      {controller_msg::View{}, 11},
        {controller_msg::Files{}, 12},     {controller_msg::Privacy{}, 13},  {controller_msg::Terminal{}, 14},
        {controller_msg::Extend{}, 15},    {controller_msg::Application{}, 16}, {controller_msg::Chat{}, 17},
        {controller_msg::Fs{}, 18},
    };
    for (const auto& [message, wire] : rows) {
        const Bytes frame = encode_controller_frame(message);
        ASSERT_GE(frame.size(), 6u);
        EXPECT_EQ(frame[0] | frame[1] << 8 | frame[2] << 16 | frame[3] << 24, static_cast<int>(frame.size() - 4));
        const auto body = std::span(frame).subspan(4);
        EXPECT_EQ(cbor::peek_variant(body), wire);
        const auto decoded = decode_controller_msg(body);
        ASSERT_TRUE(std::holds_alternative<ControllerMsg>(decoded)) << wire;
        EXPECT_TRUE(std::get<ControllerMsg>(decoded) == message) << wire;
    }
    for (auto [hex, wire] : {std::pair{"82 02 81 f5", 2}, std::pair{"82 06 80", 6}, std::pair{"82 13 80", 19},
                             std::pair{"82 00 80", 0}}) {
        const auto outcome = decode_controller_msg(from_hex(hex));
        ASSERT_TRUE(std::holds_alternative<cbor::UnknownMessage>(outcome)) << hex;
        EXPECT_EQ(std::get<cbor::UnknownMessage>(outcome).variant, wire);
    }
}

}  // namespace
}  // namespace tovrick::proto
