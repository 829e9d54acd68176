/*
 * Feeds scripted host traffic to a session reader and checks what comes out: JSON and binary
 * console frames, echoes on the relay, shared statistics and the problem that ends a session. Some
 * tests run the reader as a coroutine over in-memory lanes, starting it before they send; others
 * build a SessionReader in place and hand it messages that are already opened. Both ways work on
 * the rig's one handle, statistics and console queue. Reading the console empties it, so a test
 * takes its frames once and compares the whole list, which also shows that nothing extra was sent.
 */
#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "link/controller/console_feedback.hpp"
#include "session_rig.hpp"

namespace tovrick::link::test {
namespace {

namespace hm = proto::host_msg;
namespace te = proto::term_event;

using SessionReaderTest = SessionRig;

// The rig's channel 7 as four little-endian bytes, which lead each binary console frame here. It
// has to change together with kRigChannel.
std::string channel_hex() { return "07000000"; }

// A literal converts to the view only up to its first zero byte, so chunk data with a zero inside
// can't be written this way.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

proto::HostMsg terminal(proto::TermEvent e) { return hm::Terminal{std::move(e)}; }

TEST_F(SessionReaderTest, HostMessagesBecomeConsoleEvents) {
    start_reader();
    proto::HostHello hello;
    hello.hostname = "desk";
    hello.os = "Debian";
    hello.version = "1.2";
    hello.displays = {proto::DisplayInfo{0, "one", 0, 0, 1920, 1080, true}};
    hello.current_display = 0;
    // Wire value 9 is no codec this side knows: the expected hello lists just "h264".
    hello.codecs = {proto::Codec(proto::CodecValue::H264), proto::Codec::from_wire(9)};
    // An unknown platform isn't an error; the console is told "linux".
    hello.platform = proto::Platform::from_wire(9);
    // Action 0 comes out as "back", and the unknown 99 is left out of the list.
    hello.actions = {proto::SystemAction::from_wire(0), proto::SystemAction::from_wire(99)};
    // The stream limit is clamped to 1 through 4: this 9 is shown as 4, and the 0 of the second
    // hello as 1.
    hello.max_streams = 9;
    says(hm::Hello{hello});
    hello.max_streams = 0;
    // The first hello left `shown` empty and the console still got [0], the current display.
    // Naming it here must give the same result.
    hello.shown = {0};
    says(hm::Hello{hello});
    says(hm::Displays{hello.displays, 0, {}});
    // Leaves no console event, so the expected list goes straight from "displays" to "mic".
    says(hm::Notice{});
    // State 40 is unknown to each of the next five messages, and each has its own fallback:
    // "unsupported" for mic and gamepad, "unavailable" for privacy and extension, "failed" for
    // applications.
    says(hm::Mic{proto::MicState::from_wire(40), std::nullopt});
    says(hm::Privacy{proto::PrivacyState::from_wire(40), "x"});
    says(hm::Gamepad{proto::GamepadState::from_wire(40), std::nullopt});
    says(hm::Extension{proto::ExtensionState::from_wire(40)});
    says(hm::Applications{proto::ApplicationsState::from_wire(40), {}, 5});
    // Pad 4 gives no event, while the rumble for pad 1 below does.
    says(hm::Rumble{4, 1, 2});
    says(hm::Rumble{1, 200, 100});
    says(hm::Chat{"Bob", "hi"});
    says(hm::Clipboard{"copied"});
    says(hm::Fs{proto::FsResponse{proto::fs_response::DownloadChunk{9, 0, {1, 2, 3}, true}}});

    const std::string display = R"([{"index":0,"name":"one","x":0,"y":0,"width":1920,"height":1080,"primary":true}])";
    const std::string hello_head = R"({"type":"event","ch":7,"event":{"type":"hello","hostname":"desk","os":"Debian",)"
                                   R"("version":"1.2","displays":)" + display + R"(,"current":0,"shown":[0],"maxStreams":)";
    const std::string hello_tail = R"(,"codecs":["h264"],"platform":"linux","touch":false,"actions":["back"]}})";
    const std::vector<std::string> expected{
        hello_head + "4" + hello_tail,
        hello_head + "1" + hello_tail,
        R"({"type":"event","ch":7,"event":{"type":"displays","displays":)" + display + R"(,"current":0,"shown":[0]}})",
        R"({"type":"event","ch":7,"event":{"type":"mic","state":"unsupported","detail":null}})",
        R"({"type":"event","ch":7,"event":{"type":"privacy","state":"unavailable","detail":"x"}})",
        R"({"type":"event","ch":7,"event":{"type":"gamepad","state":"unsupported","detail":null}})",
        R"({"type":"event","ch":7,"event":{"type":"extension","state":"unavailable"}})",
        R"({"type":"event","ch":7,"event":{"type":"applications","state":"failed","windows":[],"firstSeq":5}})",
        R"({"type":"event","ch":7,"event":{"type":"rumble","pad":1,"large":200,"small":100}})",
        R"({"type":"event","ch":7,"event":{"type":"chat","sender":"Bob","text":"hi"}})",
        R"({"type":"event","ch":7,"event":{"type":"clipboard","text":"copied"}})",
        R"({"type":"event","ch":7,"event":{"type":"fsDownloadChunk","transferId":9,"offset":0,"dataBase64":"AQID","eof":true}})",
    };
    EXPECT_EQ(console(), expected);
    // Unknown values and dropped messages must not end the session; the reader is still running
    // here.
    EXPECT_FALSE(ended->has_value()) << (*ended)->text();
}

TEST_F(SessionReaderTest, TerminalOutputKeepsCutCharactersForTheNextChunk) {
    start_reader();
    const proto::TermToken token{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    says(terminal(te::Opened{4, token, 0, false}));
    // 0xc3 opens a two-byte UTF-8 character, so it is held back: the event has "ab" and counts 2
    // bytes.
    says(terminal(te::Output{4, bytes_of("ab\xc3")}));
    // 0xa9 completes the held character, and 0xff, which can't occur in UTF-8, becomes U+FFFD. The
    // count is of raw bytes, the held one included: c3 a9 c ff d makes 5. The literal is split
    // because a hex escape would take the following "c" or "d" as another digit.
    says(terminal(te::Output{4, bytes_of("\xa9" "c\xff" "d")}));
    // Neither this byte nor the next gives an event, as e2 82 is still one byte short of a
    // three-byte character.
    says(terminal(te::Output{4, bytes_of("\xe2")}));
    says(terminal(te::Output{4, bytes_of("\x82")}));
    // No more output can complete the held bytes, so they are flushed before the exit event as one
    // U+FFFD with a count of 2.
    says(terminal(te::Exited{4, 0}));
    // Terminal 5 was never opened, yet its failure is passed on, with the unknown error 30 shown
    // as "unavailable".
    says(terminal(te::Failed{5, proto::TermError::from_wire(30), std::nullopt}));
    const std::string term = R"({"type":"event","ch":7,"event":{"type":)";
    const std::vector<std::string> expected{
        term + R"("terminalOpened","term":4,"token":"000102030405060708090a0b0c0d0e0f","offset":0,"resumed":false}})",
        term + R"("terminalOutput","term":4,"data":"ab","bytes":2}})",
        term + "\"terminalOutput\",\"term\":4,\"data\":\"\xc3\xa9" "c\xef\xbf\xbd" "d\",\"bytes\":5}}",
        term + "\"terminalOutput\",\"term\":4,\"data\":\"\xef\xbf\xbd\",\"bytes\":2}}",
        term + R"("terminalExited","term":4,"code":0}})",
        term + R"("terminalFailed","term":5,"error":"unavailable","detail":null}})",
    };
    EXPECT_EQ(console(), expected);
}

TEST_F(SessionReaderTest, MediaGoesToTheConsoleBehindTheChannel) {
    trace::Capture capture;
    // Creates the queues that sends_video pushes to, so it has to come before the first video
    // packet.
    start_reader();
    const auto video = media_packet(kMediaVideo, 1, 0, 777);
    sends_video(0, video);
    // The cursor: its image is sent once, then named by its slot.
    says(hm::CursorImage{proto::CursorRef{3, 1}, proto::CursorShape{1, 1, 0, 0, {9, 8, 7, 6}}});
    // The image message above gives no frame of its own. The first cursor message that names the
    // slot carries the image, and the repeat below refers to the slot alone.
    says(hm::Cursor{proto::CursorVisibility(proto::CursorVisibilityValue::Outside), proto::CursorRef{3, 1}});
    says(hm::Cursor{proto::CursorVisibility(proto::CursorVisibilityValue::Outside), proto::CursorRef{3, 1}});
    says(hm::Cursor{proto::CursorVisibility(proto::CursorVisibilityValue::Inside), std::nullopt});
    // Audio: the datagram with packet 2 is lost; the next one brings it again.
    const auto a1 = media_packet(kMediaAudio, 1, 0, 100);
    const auto a2 = media_packet(kMediaAudio, 2, 0, 120);
    const auto a3 = media_packet(kMediaAudio, 3, 0, 140);
    sends_audio(host.audio_datagram(a1));
    (void)host.audio_datagram(a2);
    // Built after packet 2 went into the history, so this datagram carries packet 2 along with
    // packet 3.
    const auto third = host.audio_datagram(a3);
    sends_audio(third);
    // The same datagram again must add neither a console frame nor media bytes.
    sends_audio(third);

    const auto frames = console();
    // One video, three cursor and three audio frames. The check has to stop the test on failure,
    // since the lines below index the list.
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames[0], "bin " + channel_hex() + proto::to_hex(video));
    const std::vector<std::string> cursor{frames[1], frames[2], frames[3]};
    // Visible outside with the image (0x01 + 0x02), then the slot only (0x01 + 0x04), then
    // inside without a shape (0x09).
    EXPECT_EQ(cursor, (std::vector<std::string>{
                          "bin 07000000" "02030318" "00000000" "0100010000000000" "0000000000000000" "09080706",
                          "bin 07000000" "02050318" "00000000" "0000000000000000" "0000000000000000",
                          "bin 07000000" "02090018" "00000000" "0000000000000000" "0000000000000000",
                      }));
    EXPECT_EQ(frames[4], "bin " + channel_hex() + proto::to_hex(a1));
    EXPECT_EQ(frames[5], "bin " + channel_hex() + proto::to_hex(a2));
    EXPECT_EQ(frames[6], "bin " + channel_hex() + proto::to_hex(a3));
    EXPECT_EQ(capture.with_message("recovered audio packets that didn't arrive on their own").size(), 1u);

    const auto s = stats->with([](const SessionStats& st) { return st; });
    EXPECT_EQ(s.video_packets[0], 1u);
    EXPECT_EQ(s.video_packet_count, 1u);
    // Counts the media packets as they were before sealing and bundling, with the recovered packet
    // in and the cursor frames out.
    EXPECT_EQ(s.media_bytes, video.size() + a1.size() + a2.size() + a3.size());
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(handle.received->streams[0].unacked.size(), 1u);
    EXPECT_FALSE(ended->has_value());
}


// A probe whose plaintext is padded (newer peers may add members) to make the sealed
// datagram `total` bytes long.
Bytes padded_probe(const HostScript& host, std::uint64_t t, std::size_t total) {
    // Header, plaintext and the 24 bytes that sealing adds must come to `total`, so the plaintext
    // gets what is left.
    const std::size_t plain = total - proto::kDatagramHeaderSize - 24;
    Bytes body;
    proto::cbor::Writer w(body);
    w.array(2);
    w.u64(1);
    // The inner array holds the time and then the padding as an extra member, which the reader has
    // to skip instead of refusing the probe.
    w.array(2);
    w.u64(t);
    // The padding's byte string has a 3-byte head at these lengths.
    w.bytes(Bytes(plain - body.size() - 3, 0));
    // A CBOR byte string of 256 to 65535 bytes has a type byte and two length bytes. With padding
    // outside that range the 3 taken off above would be wrong, and this check would fail.
    EXPECT_EQ(body.size(), plain);
    return host.sealed_control_body(body);
}

TEST_F(SessionReaderTest, ProbesAreEchoedUpToTheDatagramLimit) {
    start_reader();
    sends_datagram(padded_probe(host, 11, 1000));
    // One byte over the limit: it gets no echo, so the relay holds just the answer to probe 11.
    sends_datagram(padded_probe(host, 12, 1001));
    ASSERT_EQ(relay->sent.size(), 1u);
    auto opener = opener_of(keys.host.control_datagram.opener);
    const auto echo = proto::receive_controller_datagram(*relay->sent[0], *opener);
    ASSERT_TRUE(echo);
    EXPECT_EQ(*echo, (proto::ControllerDatagram{proto::controller_datagram::Echo{11}}));
}

TEST_F(SessionReaderTest, PongsGiveRoundTripAndJitter) {
    start_reader();
    // A pong brings back the time its ping was sent, so with the clock standing still this is a
    // round trip of 40 ms. The first sample is taken as it is and gives no jitter yet.
    sends_datagram(host.control_datagram_of(proto::host_datagram::Pong{micros_now - 40'000}));
    sends_datagram(host.control_datagram_of(proto::host_datagram::Pong{micros_now - 20'000}));
    sends_datagram(host.control_datagram_of(proto::host_datagram::Pong{micros_now + 5'000}));  // clocks disagree
    const auto s = stats->with([](const SessionStats& st) { return st; });
    // 40, then 0.7 * 40 + 0.3 * 20 = 34, then 0.7 * 34 + 0.3 * 0 = 23.8.
    EXPECT_FLOAT_EQ(*s.rtt_ms, 23.8f);
    // |20 - 40| = 20, then 0.75 * 20 + 0.25 * 20 = 20.
    EXPECT_FLOAT_EQ(*s.jitter_ms, 20.0f);
    // The last sample is kept without smoothing. A ping time later than now counts as 0 ms instead
    // of wrapping around in unsigned arithmetic.
    EXPECT_FLOAT_EQ(*s.last_rtt_ms, 0.0f);
}

TEST_F(SessionReaderTest, ByeEndsTheSessionByItsReason) {
    trace::Capture capture;
    const std::pair<std::uint64_t, ProblemKind> cases[] = {
        {0, ProblemKind::Kicked}, {1, ProblemKind::CodeChanged}, {7, ProblemKind::HostEnded}};
    for (const auto& [reason, kind] : cases) {
        SessionReader reader(context());
        const auto end = reader.handle_message(hm::Bye{proto::ByeReason::from_wire(reason)});
        ASSERT_TRUE(end) << reason;
        EXPECT_EQ(end->kind, kind) << reason;
    }
    EXPECT_EQ(capture.with_message("the host ended the session for a reason this version doesn't know").size(), 1u);
}

TEST_F(SessionReaderTest, BadVideoEndsTheSession) {
    struct Case {
        Bytes packet;
        std::uint8_t lane;
        std::string text;
    };
    auto short_header = media_packet(kMediaVideo, 1, 0, 1);
    // Byte 3 holds the header's own length, normally 24. With 23 the header claims to be shorter
    // than its fixed fields.
    short_header[3] = 23;
    auto beyond = media_packet(kMediaVideo, 1, 0, 1, 0);
    // Without a payload the packet is 24 bytes long, so a header length of 25 reaches past its
    // end.
    beyond[3] = 25;
    const Case cases[] = {
        {short_header, 0, "bad video packet header"},
        {media_packet(kMediaCursor, 1, 0, 1), 0, "bad video packet header"},
        {beyond, 0, "bad video packet header"},
        {media_packet(kMediaVideo, 1, 2, 1), 1, "a video packet of stream 2 came on stream 1"},
    };
    for (const auto& c : cases) {
        SessionReader reader(context());
        // Hands the packet over as if a receiver had already opened it, so no sealing takes part
        // and the lane can differ from the stream named in the header.
        const auto end = reader.handle_from_host(from_host::Video{c.packet, c.lane, false, 0});
        ASSERT_TRUE(end) << c.text;
        EXPECT_EQ(end->text(), c.text);
    }
}

TEST_F(SessionReaderTest, FramesInFlightKeepTheNewest128) {
    SessionReader reader(context());
    // The ring holds 128 entries, so of 0 to 129 the two oldest fall out: the front becomes 2
    // while `last` is 129.
    for (std::uint32_t seq = 0; seq < 130; ++seq)
        ASSERT_FALSE(reader.handle_from_host(from_host::Video{media_packet(kMediaVideo, seq, 1, 0), 1, false, seq}));
    const auto& ring = handle.received->streams[1];
    ASSERT_EQ(ring.unacked.size(), kFramesInFlight);
    EXPECT_EQ(ring.unacked.front().first, 2u);
    EXPECT_EQ(ring.last, 129u);
}

TEST_F(SessionReaderTest, ControlLaneEndAndSkippedFrames) {
    std::vector<AckDatagram> acks;
    // Attached first so that the test's own sink collects the acknowledgements.
    handle.acks->attach(clock, [&](const AckDatagram& a) { acks.push_back(a); });
    start_reader();
    // A second reader beside the running one. Both use the same handle and statistics, so what
    // this one does shows up there.
    SessionReader reader(context());
    // A finished frame without a packet to show is still acknowledged and counted as completed,
    // and it doesn't end the session.
    EXPECT_FALSE(reader.handle_from_host(from_host::FrameDone{2, 9, 99}));
    EXPECT_EQ(acks, (std::vector<AckDatagram>{{9, 99, 2}}));
    EXPECT_EQ(stats->with([](const SessionStats& s) { return s.completed_frames; }), 1u);

    control_lane->ended = true;
    // The waiting read sleeps on this bell; setting `ended` alone wouldn't wake it.
    control_lane->wakeup.notify();
    settle();
    ASSERT_TRUE(ended->has_value());
    EXPECT_EQ((*ended)->text(), "control stream ended");
}

}  // namespace
}  // namespace tovrick::link::test
