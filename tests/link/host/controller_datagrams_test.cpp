/*
 * Feeds sealed datagrams from a controller into the host's handlers and records what comes out.
 * Fixture covers control datagrams: feedback calls, pongs, echoes, frame histories and the
 * liveness clock. MicFixture covers audio packets on their way to a sink. Both hold a sealer and
 * an opener with the same key, so a datagram must be built and handled by the same fixture. The
 * last table checks which bodies are accepted as a handshake confirmation.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/trace_capture.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/host/session/controller_datagrams.hpp"
#include "link/media/media_header.hpp"
#include "proto/cbor_writer.hpp"
#include "proto/datagram.hpp"

namespace tovrick::link {
namespace {

namespace cd = proto::controller_datagram;
using std::chrono::seconds;

// Eight different bytes, so a swapped byte order in the header would change the id.
constexpr std::uint64_t kSession = 0x1122334455667788;
const SteadyTime epoch{};
// Ten seconds after the point where liveness starts. A datagram that counts as heard brings the
// time since then from 10 s to zero.
const SteadyTime now = epoch + seconds(10);

Key32 datagram_key() {
    Key32 key;
    key.bytes.fill(0x5a);
    return key;
}

// Never resets a stream; only counts what is left in a history.
class QuietStream final : public LaneSendStream {
public:
    Result<void> set_priority(std::int32_t) override { return {}; }
    boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t>) override { co_return Result<void>{}; }
    void finish() override {}
    void reset(std::uint32_t) override {}
};

struct RecordingFeedback final : MediaFeedback {
    std::vector<std::string> calls;
    // What `lost` answers. On true the handler abandons the newer frames of that stream; on false
    // it leaves its history alone.
    bool recover = true;
    void ack(std::uint8_t s, std::uint32_t seq, std::uint64_t arrived) override {
        calls.push_back("ack " + std::to_string(s) + " " + std::to_string(seq) + " " + std::to_string(arrived));
    }
    bool lost(std::uint8_t s, std::uint32_t decoded) override {
        calls.push_back("lost " + std::to_string(s) + " " + std::to_string(decoded));
        return recover;
    }
    void report(std::uint8_t s, std::uint32_t frames, std::uint32_t stalled) override {
        calls.push_back("report " + std::to_string(s) + " " + std::to_string(frames) + " " + std::to_string(stalled));
    }
    void reset_flow_windows(bool) override {}
};

struct Effects {
    std::vector<std::string> calls;      // feedback, pongs and echoes in order
    std::vector<std::size_t> histories;  // what each stream's history holds afterwards
    bool heard = false;
    bool operator==(const Effects&) const = default;
};

// The targets hold pointers to members and lambdas that capture `this`, so a Fixture must stay
// where it was constructed.
struct Fixture {
    SecureSealer sealer{std::make_shared<Sealer>(datagram_key())};
    SecureOpener opener{std::make_shared<Opener>(datagram_key(), ReplayMode::Window)};
    SharedInputClock input_clock{epoch};
    ControllerLiveness liveness{epoch};
    RecordingFeedback feedback;
    bool feedback_installed = true;
    std::vector<std::string> calls;
    FeedbackTargets targets;

    Fixture() {
        targets.session_id = kSession;
        targets.input_clock = &input_clock;
        targets.liveness = &liveness;
        // Looked up through the flag at the time of the call, so a test can take the feedback away
        // after construction.
        targets.feedback = [this]() -> MediaFeedback* { return feedback_installed ? &feedback : nullptr; };
        // Streams 0 and 1 have histories of frames 10, 11 and 12; streams 2 and 3 none.
        for (std::size_t s = 0; s < 2; ++s) {
            targets.histories[s] = std::make_shared<FrameStreamHistory>();
            for (std::uint32_t f : {10u, 11u, 12u}) targets.histories[s]->track_frame_stream(f, std::make_unique<QuietStream>());
        }
        targets.echo = [this](PathKind p, std::uint64_t t) {
            calls.push_back(std::string(p == PathKind::direct ? "echo direct " : "echo relay ") + std::to_string(t));
        };
        targets.pong = [this](std::uint64_t t) { calls.push_back("pong " + std::to_string(t)); };
    }

    // Takes the next counter of the sealer, so two calls with the same record give two different
    // datagrams.
    proto::Bytes sealed(const proto::ControllerDatagram& d) { return *proto::build_controller_datagram(kSession, d, sealer); }

    // A Ping whose record carries an extra field that pads the datagram to `total` bytes.
    proto::Bytes padded_ping(std::size_t total) {
        proto::Bytes buffer;
        // The session id goes in low byte first: 88 77 66 and so on up to 11.
        for (std::size_t i = 0; i < 8; ++i) buffer.push_back(static_cast<std::uint8_t>(kSession >> (8 * i)));
        buffer.push_back(proto::kControlDatagramKind);
        // What is left of `total` after the 9 header bytes, the seal's overhead and the 7 fixed
        // bytes of the body below. `total` must be at least their sum, since the subtraction is
        // unsigned.
        const std::size_t padding = total - buffer.size() - proto::kSealOverhead - 7;
        // The last two bytes are the padding's length, high byte first. The 0x07 is the time that
        // comes back as "pong 7".
        proto::Bytes body{0x82, 0x00, 0x82, 0x07, 0x59, static_cast<std::uint8_t>(padding >> 8),
                          static_cast<std::uint8_t>(padding)};
        body.resize(body.size() + padding, 0xee);
        buffer.insert(buffer.end(), body.begin(), body.end());
        EXPECT_TRUE(sealer.seal_in_place(buffer, proto::kDatagramHeaderSize));
        // Confirms the arithmetic above; the tests at 1000 and 1001 bytes depend on an exact size.
        EXPECT_EQ(buffer.size(), total);
        return buffer;
    }

    Effects handle(proto::Bytes datagram, bool direct = false) {
        handle_control_datagram(ControlDatagram{std::move(datagram), direct}, opener, targets, now);
        Effects e;
        e.calls = feedback.calls;
        // Feedback calls are listed before pongs and echoes, whichever came first in time. The
        // rows expect at most one call, so this doesn't blur them.
        e.calls.insert(e.calls.end(), calls.begin(), calls.end());
        // A stream without a history counts as 0, the same as one with an empty history.
        for (const auto& h : targets.histories) e.histories.push_back(h ? h->size() : 0);
        e.heard = liveness.since_last_heard(now) == std::chrono::steady_clock::duration::zero();
        return e;
    }
};

// The last three flags default to the common case: relay path, feedback present, recovery wanted.
// They follow the effects in this order, so a row that changes a later one must spell out those
// before it.
struct DatagramCase {
    std::string name;
    std::function<proto::Bytes(Fixture&)> datagram;
    Effects effects;
    bool direct = false;
    bool feedback_installed = true;
    bool recover = true;
};

// The sizes before any datagram: three frames in streams 0 and 1, no history in 2 and 3.
const std::vector<std::size_t> untouched{3, 3, 0, 0};

class DatagramTable : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(DatagramTable, ReachesFeedbackHistoriesAndPaths) {
    const DatagramCase& c = GetParam();
    Fixture f;
    // Both flags must be set before the datagram is handled, as they steer the feedback it meets.
    f.feedback_installed = c.feedback_installed;
    f.feedback.recover = c.recover;
    EXPECT_EQ(f.handle(c.datagram(f), c.direct), c.effects);
}

// An ack of frame 11 releases 10 and 11, so 12 remains and the size is 1. A loss after decoded
// frame 10 abandons 11 and 12, so 10 remains, again a size of 1. Releasing doesn't depend on the
// feedback, but abandoning needs its consent. Streams 4 and 5 lie past the four histories: such a
// datagram opens and counts as heard, and has no other effect.
INSTANTIATE_TEST_SUITE_P(
    Table, DatagramTable,
    ::testing::Values(
        DatagramCase{"ping_is_answered", [](Fixture& f) { return f.sealed(cd::Ping{77}); },
                     {{"pong 77"}, untouched, true}},
        DatagramCase{"ack_feeds_and_releases", [](Fixture& f) { return f.sealed(cd::Ack{11, 900, 1}); },
                     {{"ack 1 11 900"}, {3, 1, 0, 0}, true}},
        DatagramCase{"ack_releases_while_feedback_is_off", [](Fixture& f) { return f.sealed(cd::Ack{11, 900, 0}); },
                     {{}, {1, 3, 0, 0}, true}, false, false},
        DatagramCase{"ack_of_stream_4_only_counts_as_heard", [](Fixture& f) { return f.sealed(cd::Ack{11, 900, 4}); },
                     {{}, untouched, true}},
        DatagramCase{"echo_names_its_path", [](Fixture& f) { return f.sealed(cd::Echo{5}); },
                     {{"echo direct 5"}, untouched, true}, true},
        DatagramCase{"lost_with_recovery_abandons_newer", [](Fixture& f) { return f.sealed(cd::Lost{10, 0}); },
                     {{"lost 0 10"}, {1, 3, 0, 0}, true}},
        DatagramCase{"lost_without_recovery_keeps_all", [](Fixture& f) { return f.sealed(cd::Lost{10, 0}); },
                     {{"lost 0 10"}, untouched, true}, false, true, false},
        DatagramCase{"lost_without_history_reaches_feedback", [](Fixture& f) { return f.sealed(cd::Lost{10, 2}); },
                     {{"lost 2 10"}, untouched, true}},
        DatagramCase{"lost_for_stream_5_only_counts_as_heard", [](Fixture& f) { return f.sealed(cd::Lost{10, 5}); },
                     {{}, untouched, true}},
        DatagramCase{"report_feeds", [](Fixture& f) { return f.sealed(cd::Report{{30, 2}, 3}); },
                     {{"report 3 30 2"}, untouched, true}},
        DatagramCase{"1000_bytes_are_taken", [](Fixture& f) { return f.padded_ping(1000); },
                     {{"pong 7"}, untouched, true}},
        DatagramCase{"1001_bytes_are_dropped", [](Fixture& f) { return f.padded_ping(1001); }, {{}, untouched, false}},
        DatagramCase{"8_bytes_are_dropped", [](Fixture&) { return proto::Bytes(8, 0); }, {{}, untouched, false}},
        DatagramCase{"9_bytes_are_dropped",
                     [](Fixture& f) {
                         auto d = f.sealed(cd::Ping{1});
                         // Leaves the 8 bytes of the session id and the kind byte, with nothing
                         // sealed behind them.
                         d.resize(9);
                         return d;
                     },
                     {{}, untouched, false}},
        DatagramCase{"kind_2_is_dropped",
                     [](Fixture& f) {
                         auto d = f.sealed(cd::Ping{1});
                         // Byte 8 is the kind, right after the session id.
                         d[8] = 2;
                         return d;
                     },
                     {{}, untouched, false}},
        DatagramCase{"a_bad_tag_is_dropped",
                     [](Fixture& f) {
                         auto d = f.sealed(cd::Ping{1});
                         // Flips one bit near the end. Length and header stay valid, so the
                         // datagram gets as far as the opener and fails there.
                         d[d.size() - 9] ^= 0x01;
                         return d;
                     },
                     {{}, untouched, false}}),
    [](const auto& info) { return info.param.name; });

TEST(ControlDatagrams, PingsKeepTheInputClockFresh) {
    Fixture f;
    (void)f.handle(f.sealed(cd::Ping{0}));
    // The ping carries time 0, so the baseline is simply `now`: 10 s after the epoch, in
    // microseconds.
    EXPECT_EQ(f.input_clock.clock.baseline(), 10'000'000);
}

TEST(ControlDatagrams, RecoveryIsLoggedWithWhatWasAbandoned) {
    // The level is given because the recovery message is looked for among debug output.
    trace::Capture capture(trace::Level::debug);
    Fixture f;
    (void)f.handle(f.sealed(cd::Lost{10, 1}));
    const auto lines = capture.with_message("the controller lost a frame, recovering");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*lines[0].field("stream"), "1");
    EXPECT_EQ(*lines[0].field("decoded"), "10");
    // Frames 11 and 12 of stream 1, the ones newer than the decoded frame 10.
    EXPECT_EQ(*lines[0].field("abandoned"), "2");
}

struct RecordingMic final : MicSink {
    std::vector<std::uint32_t> seqs;
    void deliver(std::span<const std::uint8_t> packet) override { seqs.push_back(media_seq(packet)); }
};

// Like Fixture it must not be moved, because its targets point at its own members.
struct MicFixture {
    SecureSealer sealer{std::make_shared<Sealer>(datagram_key())};
    SecureOpener opener{std::make_shared<Opener>(datagram_key(), ReplayMode::Window)};
    ControllerLiveness liveness{epoch};
    RecordingMic mic;
    bool installed = true;
    // The sink is looked up through the flag, so it can appear between two datagrams.
    MicTargets targets{&liveness, [this]() -> MicSink* { return installed ? &mic : nullptr; }, {}};
    AudioHistory history;

    // The sealed datagram of packet `seq` bundled with the ones sent before it.
    proto::Bytes datagram(std::uint32_t seq) {
        MediaHeader h;
        h.kind = kMediaAudio;
        h.seq = seq;
        // Packets lie 20 ms apart; packet 3 has the capture time 60'000.
        h.capture_us = 20'000ull * seq;
        Bytes packet = h.encode();
        packet.resize(80, 0x33);
        // Eight filler bytes where a control datagram has its session id.
        proto::Bytes buffer(8, 0x77);
        buffer.push_back(proto::kAudioDatagramKind);
        const auto bundle = bundle_audio_datagram(history, std::move(packet));
        buffer.insert(buffer.end(), bundle->begin(), bundle->end());
        EXPECT_TRUE(sealer.seal_in_place(buffer, proto::kDatagramHeaderSize));
        return buffer;
    }
    bool heard() { return liveness.since_last_heard(now) == std::chrono::steady_clock::duration::zero(); }
};

TEST(MicDatagrams, NewPacketsReachTheSinkOnceItIsInstalled) {
    MicFixture f;
    f.installed = false;
    handle_mic_datagram(f.datagram(1), f.opener, f.targets, now);
    // A datagram that opens counts as a sign of life even when no sink takes its audio.
    EXPECT_TRUE(f.heard());
    f.installed = true;
    handle_mic_datagram(f.datagram(2), f.opener, f.targets, now);
    handle_mic_datagram(f.datagram(3), f.opener, f.targets, now);
    // Packet 1 was taken (and dropped) before the sink came; repeats are not delivered twice.
    EXPECT_EQ(f.mic.seqs, (std::vector<std::uint32_t>{2, 3}));
}

TEST(MicDatagrams, ShortOrUnopenedDatagramsAreDropped) {
    MicFixture f;
    // Eight bytes are one short of the header of session id and kind.
    handle_mic_datagram(proto::Bytes(8, 0), f.opener, f.targets, now);
    auto tampered = f.datagram(1);
    tampered[tampered.size() - 9] ^= 0x01;
    handle_mic_datagram(tampered, f.opener, f.targets, now);
    // Neither datagram opened, so neither may keep the session alive.
    EXPECT_FALSE(f.heard());
    EXPECT_TRUE(f.mic.seqs.empty());
}

struct ConfirmationCase {
    std::string name;
    proto::Bytes body;
    bool accepted;
};

class HandshakeConfirmation : public ::testing::TestWithParam<ConfirmationCase> {};

// The body is accepted or refused as a whole. A refusal starts with a fixed sentence, and what
// follows it depends on the fault found, so the test compares just the beginning.
TEST_P(HandshakeConfirmation, IsAMapKeyedByUnsignedIntegers) {
    const auto checked = check_handshake_confirmation(GetParam().body);
    EXPECT_EQ(checked.has_value(), GetParam().accepted);
    if (!checked) {
        EXPECT_TRUE(checked.error().text().starts_with("the controller's first frame isn't a handshake confirmation: "))
            << checked.error().text();
    }
}

// Accepted rows show that the values may be of different types and that the map may have an open
// end. "cut_short" announces two entries and holds one, so checking the first key alone would not
// be enough.
INSTANTIATE_TEST_SUITE_P(
    Table, HandshakeConfirmation,
    ::testing::Values(ConfirmationCase{"empty_map", {0xa0}, true},
                      ConfirmationCase{"definite_map_values_skipped", {0xa2, 0x00, 0x82, 0x01, 0x02, 0x05, 0x61, 'x'}, true},
                      ConfirmationCase{"indefinite_map", {0xbf, 0x01, 0xf5, 0xff}, true},
                      ConfirmationCase{"array", {0x80}, false},
                      ConfirmationCase{"empty_body", {}, false},
                      ConfirmationCase{"text_key", {0xa1, 0x61, 'k', 0x00}, false},
                      ConfirmationCase{"negative_key", {0xa1, 0x20, 0x00}, false},
                      ConfirmationCase{"cut_short", {0xa2, 0x00, 0x00}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tovrick::link
