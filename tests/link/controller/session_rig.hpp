/*
 * Performs a handshake between two ends in one process, gives the host's sealers to a script and
 * the controller's keys to the reader under test. The rig joins them with queues and fake streams
 * on one io_context; each send seals, pushes and then settles, so its effects can be checked when
 * it returns. Keys are moved out of the shared pair as they are handed over, so context() and
 * sources() each have real keys to give only once per rig. start_reader() comes before video is
 * sent, because it creates those queues, and TearDown() lets the coroutines finish while the
 * members still exist.
 */
#pragma once

// A controller session's receive side fed by a scripted host: real session keys from a
// real handshake, the host's frames sealed as the host seals them and written into
// in-memory lanes, and the console's queue read back as text and hex.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "../host/admission_rig.hpp"
#include "link/controller/session_reader.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/host/session/path_state.hpp"
#include "link/media/media_packets.hpp"
#include "link/secure/noise_crypto.hpp"
#include "proto/hex.hpp"

namespace tovrick::link::test {

namespace asio = boost::asio;
using link::testing::FakeRecvStream;
using link::testing::RecvState;

inline Key32 filled_key(std::uint8_t fill) {
    Key32 key;
    key.bytes.fill(fill);
    return key;
}

// Both ends' keys of one real XX handshake.
struct KeyPair {
    // The two halves mirror each other: what the host seals with `video[1].sealer` is opened with
    // the controller's `video[1].opener`.
    SessionKeys controller;
    SessionKeys host;
};

inline KeyPair session_key_pair() {
    const auto side = [](bool initiator, std::uint8_t fill) {
        NoiseSetup setup;
        setup.params = *select_noise_params(1);
        setup.initiator = initiator;
        setup.local_static = filled_key(fill);
        return std::move(*NoiseHandshake::create(std::move(setup)));
    };
    auto controller = side(true, 0x11);
    auto host = side(false, 0x22);
    // The XX pattern has three messages: the controller writes the first and third, the host the
    // second. Each is read before the next is written, since the next one depends on it.
    for (int i = 0; i < 3; ++i) {
        auto& writer = i % 2 == 0 ? controller : host;
        auto& reader = i % 2 == 0 ? host : controller;
        std::vector<std::uint8_t> message;
        EXPECT_TRUE(writer.write_message({}, message).has_value());
        EXPECT_TRUE(reader.read_message(message).has_value());
    }
    return KeyPair{derive_session_subkeys(std::move(*finish_handshake(controller, 1))),
                   derive_session_subkeys(std::move(*finish_handshake(host, 0)))};
}

// Moves the sealer out of the caller's keys, so each key can be handed over once; a second call on
// the same field wraps what the move left behind. The opener helpers below work the same way.
inline std::shared_ptr<SecureSealer> sealer_of(Sealer& sealer) {
    return std::make_shared<SecureSealer>(std::make_shared<Sealer>(std::move(sealer)));
}
inline std::shared_ptr<SecureOpener> opener_of(Opener& opener) {
    return std::make_shared<SecureOpener>(std::make_shared<Opener>(std::move(opener)));
}
// The sole-owner form, for a path state, which takes over its opener.
inline std::unique_ptr<SecureOpener> unique_opener(Opener& opener) {
    return std::make_unique<SecureOpener>(std::make_shared<Opener>(std::move(opener)));
}

// One console frame: the JSON text, or "bin " and the binary message in hex.
inline std::vector<std::string> take_console_frames(ConsoleQueue& queue) {
    std::vector<std::string> out;
    // Takes what is queued now and doesn't wait for more, so a test has to settle before it looks.
    while (auto frame = queue.try_take()) {
        if (const auto* text = std::get_if<std::string>(&frame->payload)) {
            out.push_back(*text);
        } else {
            out.push_back("bin " + proto::to_hex(*std::get<SharedBytes>(frame->payload)));
        }
        // One release for each frame taken, with that frame's own cost, after its payload has been
        // copied out.
        queue.release(frame->cost);
    }
    return out;
}

// Both ends must agree on this id: the host script builds its control datagrams with it, and
// context() gives it to the controller's datagram sealing.
inline constexpr std::uint64_t kRigSession = 42;
// Shows up in the expected console output as "ch":7 and as the hex prefix 07000000.
inline constexpr std::uint32_t kRigChannel = 7;

// Builds what the host would send but delivers nothing itself; the rig's send methods do that. A
// test can therefore build a datagram and drop it to play a loss on the way.
struct HostScript {
    std::shared_ptr<SecureSealer> control;
    std::shared_ptr<SecureSealer> bulk;
    // Indexed by stream number, one key for each video lane.
    std::array<std::shared_ptr<SecureSealer>, 4> video;
    std::shared_ptr<SecureSealer> control_datagram;
    std::shared_ptr<SecureSealer> audio;
    // Earlier audio packets, which bundle_audio_datagram repeats in later datagrams.
    AudioHistory audio_history;

    // Takes just the sealers out of `host`. Its openers stay where they are, so a test can still
    // take them to read what the controller sent.
    explicit HostScript(SessionKeys& host)
        : control(sealer_of(host.control.sealer)),
          bulk(sealer_of(host.bulk.sealer)),
          video{sealer_of(host.video[0].sealer), sealer_of(host.video[1].sealer), sealer_of(host.video[2].sealer),
                sealer_of(host.video[3].sealer)},
          control_datagram(sealer_of(host.control_datagram.sealer)),
          audio(sealer_of(host.audio.sealer)) {}

    // `bulk_lane` chooses the key only. The caller has to write the frame to the matching lane, or
    // the reader can't open it.
    Bytes message_frame(const proto::HostMsg& message, bool bulk_lane = false) const {
        const auto frame = proto::encode_host_frame(message);
        return *(bulk_lane ? bulk : control)->seal_frame(*frame.frame);
    }
    Bytes video_frame(std::uint8_t stream, const Bytes& packet) const {
        return *video[stream]->seal_frame(build_length_frame(packet, {}));
    }
    Bytes control_datagram_of(const proto::HostDatagram& d) const {
        return *proto::build_host_datagram(kRigSession, d, *control_datagram);
    }
    // The datagram as it is sealed, from a plaintext body of its own.
    Bytes sealed_control_body(const Bytes& body) const {
        // The header starts as zeros with the kind at offset 8. Its size then tells seal_in_place
        // where the plaintext begins.
        Bytes d(proto::kDatagramHeaderSize);
        d[8] = proto::kControlDatagramKind;
        d.insert(d.end(), body.begin(), body.end());
        EXPECT_TRUE(control_datagram->seal_in_place(d, proto::kDatagramHeaderSize).has_value());
        return d;
    }
    // Not const, because each call adds to the history. Packets have to be bundled in the order
    // they are meant to be sent, and one whose datagram is thrown away can still arrive inside a
    // later one.
    Bytes audio_datagram(Bytes packet) {
        Bytes d(proto::kDatagramHeaderSize);
        d[8] = proto::kAudioDatagramKind;
        const auto body = *bundle_audio_datagram(audio_history, std::move(packet));
        d.insert(d.end(), body.begin(), body.end());
        EXPECT_TRUE(audio->seal_in_place(d, proto::kDatagramHeaderSize).has_value());
        return d;
    }
};

// A media packet header with a small payload.
inline Bytes media_packet(std::uint8_t kind, std::uint32_t seq, std::uint8_t stream, std::uint64_t capture,
                          std::size_t payload = 4, std::uint8_t fill = 0xab) {
    MediaHeader h;
    h.kind = kind;
    h.flags = kind == kMediaVideo ? kVideoKeyframe : 0;
    h.seq = seq;
    h.width = 640;
    h.height = 360;
    h.stream = stream;
    h.capture_us = capture;
    Bytes p = h.encode();
    // The payload follows the encoded header; a `payload` of 0 leaves the bare header.
    p.resize(p.size() + payload, fill);
    return p;
}

// The members depend on each other in the order they are declared: the queues and the handle need
// `io`, `host` takes its sealers out of `keys`, `stats` reads the clock, and `paths` wraps
// `relay`. Moving one up can make it use a member that isn't built yet.
struct SessionRig : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Large enough that tests can form earlier times, such as `micros_now - 40'000`, without
    // wrapping. It is separate from `clock`: moving one leaves the other where it is.
    std::uint64_t micros_now = 5'000'000;
    KeyPair keys = session_key_pair();
    HostScript host{keys.host};
    std::shared_ptr<ConsoleQueue> console_queue = std::make_shared<ConsoleQueue>(io.get_executor());
    SessionHandle handle = new_session_handle(io.get_executor(), nullptr, [this] { return micros_now; });
    std::shared_ptr<SharedStats> stats = std::make_shared<SharedStats>(clock->now());
    std::shared_ptr<host_test::RecordingDatagrams> relay = std::make_shared<host_test::RecordingDatagrams>();
    std::shared_ptr<SessionPaths> paths = std::make_shared<SessionPaths>(relay);
    TaskSet feeds{io.get_executor()};

    // The lanes' feeding ends.
    std::shared_ptr<RecvState> control_lane = std::make_shared<RecvState>();
    std::shared_ptr<UnboundedQueue<LaneStream>> bulk_streams = std::make_shared<UnboundedQueue<LaneStream>>(io.get_executor());
    // Null until sources() fills them.
    std::array<std::shared_ptr<UnboundedQueue<LaneStream>>, 4> video_streams;
    std::shared_ptr<UnboundedQueue<ControlDatagram>> control_datagrams =
        std::make_shared<UnboundedQueue<ControlDatagram>>(io.get_executor());
    std::shared_ptr<UnboundedQueue<Datagram>> audio_datagrams =
        std::make_shared<UnboundedQueue<Datagram>>(io.get_executor());
    // Null until the first bulk message opens the stream.
    std::shared_ptr<RecvState> bulk_lane;
    // Empty while the reader runs. It is shared with the completion handler, which writes the
    // problem the reader returned.
    std::shared_ptr<std::optional<Problem>> ended = std::make_shared<std::optional<Problem>>();

    // Moves the controller's datagram and audio keys into the context, so a reader that has to
    // open or seal datagrams needs the first context of the rig. Later ones still share the
    // handle, statistics, paths and console queue.
    ReaderContext context() {
        ReaderContext c;
        c.sid = 3;
        c.console = SessionConsole(ConsoleSink(console_queue), kRigChannel);
        c.handle = handle;
        c.stats = stats;
        c.paths = paths;
        c.sealing = std::make_shared<DatagramSealing>(kRigSession, std::make_unique<SecureSealer>(
                                                                        std::make_shared<Sealer>(std::move(keys.controller.control_datagram.sealer))));
        c.control_key = opener_of(keys.controller.control_datagram.opener);
        c.audio_key = opener_of(keys.controller.audio.opener);
        c.clock = clock;
        c.micros = [this] { return micros_now; };
        return c;
    }

    ReaderSources sources() {
        ReaderSources s;
        // The control lane starts with its one stream in place, and the queue for further streams
        // isn't kept, so no second one can come. Bulk and video start without a stream and get
        // theirs through the queues the rig holds.
        s.control = *new_path_state(io.get_executor(), clock, MergeLane{MergeLane::Kind::Control},
                                    unique_opener(keys.controller.control.opener),
                                    ChannelReceiver<LaneStream>(std::make_shared<UnboundedQueue<LaneStream>>(io.get_executor())),
                                    LaneStream{std::make_unique<FakeRecvStream>(control_lane), false}, feeds);
        s.bulk = *new_path_state(io.get_executor(), clock, MergeLane{MergeLane::Kind::Bulk},
                                 unique_opener(keys.controller.bulk.opener), ChannelReceiver<LaneStream>(bulk_streams),
                                 std::nullopt, feeds);
        std::vector<std::shared_ptr<PathMerge>> merges;
        // The index picks the queue, the key and the lane together, so lane i accepts just what
        // the host sealed for stream i.
        for (std::uint8_t i = 0; i < 4; ++i) {
            video_streams[i] = std::make_shared<UnboundedQueue<LaneStream>>(io.get_executor());
            merges.push_back(*new_path_state(io.get_executor(), clock, MergeLane{MergeLane::Kind::Video, i},
                                             unique_opener(keys.controller.video[i].opener),
                                             ChannelReceiver<LaneStream>(video_streams[i]), std::nullopt, feeds));
        }
        s.from_host = spawn_receivers(io.get_executor(), std::move(merges), stats, feeds);
        // Has to equal the number of merges handed to spawn_receivers above.
        s.receivers = 4;
        s.control_datagrams = std::make_shared<ChannelReceiver<ControlDatagram>>(control_datagrams);
        s.audio_datagrams = std::make_shared<ChannelReceiver<Datagram>>(audio_datagrams);
        return s;
    }

    void start_reader() {
        asio::co_spawn(io, run_session_reader(context(), sources()),
                       [out = ended](std::exception_ptr e, Problem p) {
                           // After an exception there is no valid problem to store, so `ended`
                           // stays empty and the session doesn't look as if it had ended by
                           // itself.
                           if (!e) *out = std::move(p);
                       });
        settle();
    }
    // Stops the feeding tasks, then ends the control lane so that a reader still waiting on it can
    // return. The last settle lets that happen before the members are destroyed.
    void TearDown() override {
        feeds.abort_all();
        control_lane->ended = true;
        control_lane->wakeup.notify();
        settle();
    }

    void settle() { link::testing::settle(io, std::chrono::milliseconds(1)); }

    // The host's side.
    // On the lane the host's send queue puts it on.
    void says(const proto::HostMsg& message) {
        if (proto::host_msg_is_bulk(message)) return says_on_bulk(message);
        control_lane->send(host.message_frame(message));
        settle();
    }
    void says_on_bulk(const proto::HostMsg& message) {
        // Opened by the first bulk message and then kept, so later messages follow on the same
        // stream in the order they were sealed.
        if (!bulk_lane) {
            bulk_lane = std::make_shared<RecvState>();
            bulk_streams->try_push(LaneStream{std::make_unique<FakeRecvStream>(bulk_lane), false});
        }
        bulk_lane->send(host.message_frame(message, true));
        settle();
    }
    void sends_video(std::uint8_t lane, const Bytes& packet) {
        // Each video packet gets a stream of its own. It holds one frame and is marked as ended
        // before it is pushed, so the reader sees the end right after the frame.
        auto stream = std::make_shared<RecvState>();
        stream->send(host.video_frame(lane, packet));
        stream->ended = true;
        video_streams[lane]->try_push(LaneStream{std::make_unique<FakeRecvStream>(stream), false});
        settle();
    }
    void sends_datagram(Bytes d) {
        control_datagrams->try_push(ControlDatagram{std::move(d), false});
        settle();
    }
    void sends_audio(Bytes d) {
        audio_datagrams->try_push(std::move(d));
        settle();
    }
    std::vector<std::string> console() { return take_console_frames(*console_queue); }
};

}  // namespace tovrick::link::test
