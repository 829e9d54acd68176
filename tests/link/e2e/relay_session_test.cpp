// A host and a controller meet through the relay server, run the end-to-end handshake on
// their control lanes and exchange sealed messages on every lane.
#include <gtest/gtest.h>

#include "../secure/handshake_harness.hpp"
#include "../session/virtual_time.hpp"
#include "../lanes/lane_fakes.hpp"
#include "base/trace_capture.hpp"
#include "link/direct/direct_controller.hpp"
#include "link/direct/direct_session_feed.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/lanes/task_set.hpp"
#include "link/glue/lane_handshake_stream.hpp"
#include "link/glue/lane_path_stream.hpp"
#include "link/glue/lane_stream_writer.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/lanes/open_lane.hpp"
#include "link/media/media_header.hpp"
#include "link/media/media_packets.hpp"
#include "link/session/receive_filter.hpp"
#include "link/session/session_writer.hpp"
#include "relay_peers.hpp"

namespace tovrick::link::e2e {
namespace {

namespace msg = proto::server_msg;
namespace hm = proto::host_msg;
namespace cm = proto::controller_msg;
namespace rt = relay::testing;
using proto::PeerRoleValue;

// One end of a session once its handshake is done.
struct End {
    RelayPeer* peer;
    std::uint64_t id;
    std::optional<LaneSet> set;
    LaneSendPtr control_out;
    std::optional<LaneStream> control_in;  // the peer's control lane, just past the handshake
    std::optional<SessionKeys> keys;
};

struct Session {
    std::unique_ptr<RelayPeer> host_peer, controller_peer;
    End host, controller;
    // The server's notices of the session; each carries the controller's observed address.
    std::optional<msg::Incoming> incoming;
    std::optional<proto::SessionGrant> grant;
};

std::unique_ptr<FrameSealer> sealer_of(Sealer&& sealer) {
    return std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(sealer)));
}
std::unique_ptr<SecureOpener> opener_of(Opener&& opener) {
    return std::make_unique<SecureOpener>(std::make_shared<Opener>(std::move(opener)));
}

proto::Bytes frame_of(const proto::Bytes& body) {
    proto::Bytes out(4);
    put_le(out.data(), body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A message of no variant this version knows, as a newer peer would send it.
const proto::Bytes kNewerBody = {0x82, 0x18, 0x63, 0x80};

QueuedFrame queued(const proto::HostFrame& f) {
    return {static_cast<FrameKind>(f.send_class), f.key, f.bulk ? FrameClass::Bulk : FrameClass::Control, f.frame};
}

// Registration, connect with the first handshake message, the session's lanes and the
// rest of the handshake on them, in the pattern the controller's inputs choose. With
// `quic` both peers reach the server over QUIC.
awaitable<Session> open_session(RelayWorld& world, std::optional<std::string> pairing, bool known_key,
                                std::shared_ptr<Clock> controller_clock = {}, bool quic = false) {
    Session s;
    const auto host_first = rt::concat(rt::hello(PeerRoleValue::host, "the-host"), rt::register_request());
    if (quic)
        s.host_peer = co_await world.join_quic(host_first);
    else
        s.host_peer = co_await world.join(host_first);
    const auto registered = co_await s.host_peer->server.next<msg::Registered>();

    ControllerHandshakeInputs inputs{.static_key = test::controller_static, .intro = test::intro_bytes("Alice")};
    if (known_key) inputs.known_host_key = noise_crypto::x25519_public(test::host_static);
    if (pairing) inputs.pairing = ControllerPairing{*pairing, registered.code};
    auto pending = initiate_handshake(std::move(inputs));
    if (!pending) throw std::runtime_error(pending.error().text());

    const auto controller_first = rt::concat(rt::hello(PeerRoleValue::controller, "the-controller"),
                                             rt::connect_request(7, registered.code, pending->init()));
    if (quic)
        s.controller_peer = co_await world.join_quic(controller_first);
    else
        s.controller_peer = co_await world.join(controller_first, controller_clock);
    const auto result = co_await s.controller_peer->server.next<msg::ConnectResult>();
    EXPECT_TRUE(result.grant.has_value());
    const auto incoming = co_await s.host_peer->server.next<msg::Incoming>();
    EXPECT_EQ(incoming.session_id, result.grant->session_id);
    s.incoming = incoming;
    s.grant = result.grant;

    const std::vector<std::pair<End*, RelayPeer*>> ends = {{&s.host, s.host_peer.get()},
                                                            {&s.controller, s.controller_peer.get()}};
    for (auto [end, peer] : ends) {
        end->peer = peer;
        end->id = incoming.session_id;
        end->set.emplace(new_lane_set(peer->table, end->id));
        auto lane = co_await open_lane(*peer->lanes, *world.lane_clock, end->id, LaneKind::control());
        if (!lane) throw std::runtime_error(lane.error().text());
        end->control_out = std::move(*lane);
    }
    for (auto [end, peer] : ends) {
        end->control_in = co_await end->set->control.receive();
        if (!end->control_in) throw std::runtime_error("no control lane from the peer");
    }

    LaneHandshakeStream host_lanes(*s.host.control_in->incoming.stream, *s.host.control_out, *world.lane_clock);
    LaneHandshakeStream controller_lanes(*s.controller.control_in->incoming.stream, *s.controller.control_out,
                                         *world.lane_clock);
    test::FakeAdmission admission;
    admission.code = pairing;
    using namespace asio::experimental::awaitable_operators;
    auto host_side = respond_handshake(incoming.init, host_lanes, HostHandshakeInputs{test::host_static, registered.code, admission});
    auto controller_side = pending->complete(controller_lanes);
    auto [host_result, controller_result] = co_await (std::move(host_side) && std::move(controller_side));
    if (!host_result) throw std::runtime_error("host: " + host_result.error().text());
    if (!controller_result) throw std::runtime_error("controller: " + controller_result.error().error.text());
    EXPECT_EQ(host_result->intro.name, "Alice");
    EXPECT_EQ(host_result->keys.safety, controller_result->keys.safety);
    EXPECT_EQ(admission.completed, pairing ? 1 : 0);
    s.host.keys.emplace(std::move(host_result->keys));
    s.controller.keys.emplace(std::move(controller_result->keys));
    co_return s;
}

// The receiving side of one merged lane fed by the session's lane channel.
struct MergedLane {
    std::shared_ptr<PathArrivals> paths;
    std::unique_ptr<PathMerge> merge;

    MergedLane(RelayWorld& world, MergeLane lane, std::unique_ptr<SecureOpener> opener,
               std::optional<ChannelReceiver<LaneStream>> channel, std::optional<LaneStream> first = {})
        : paths(std::make_shared<PathArrivals>(world.ctx.get_executor())) {
        if (first) paths->try_push(path_arrival(std::move(*first)));
        if (channel) asio::co_spawn(world.ctx, feed_merge_paths(std::move(*channel), paths), asio::detached);
        merge = std::make_unique<PathMerge>(world.ctx.get_executor(), lane, std::move(opener), paths);
    }

    awaitable<Bytes> next_delivered() {
        for (;;) {
            auto item = co_await merge->merge_paths();
            if (!item) throw std::runtime_error(item.error().text());
            if (!*item) throw std::runtime_error("the lane ended");
            if (auto* d = std::get_if<Delivered>(&**item)) co_return std::move(d->plaintext);
        }
    }
};

// Writes each body sealed as one frame through the guarded write, then finishes.
awaitable<void> send_frames(LaneSendPtr lane, FrameSealer& sealer, const std::vector<proto::Bytes>& bodies) {
    LaneStreamWriter writer(std::move(lane));
    SteadyWriterClock clock;
    for (const auto& body : bodies) {
        auto sealed = sealer.seal_frame(frame_of(body));
        EXPECT_TRUE(sealed.has_value());
        auto written = co_await watch_session_writer(writer, std::move(*sealed), clock);
        EXPECT_TRUE(written.has_value()) << written.error().text();
    }
    (void)co_await writer.finish();
}

awaitable<LaneSendPtr> lane_of(RelayWorld& world, End& end, LaneKind kind) {
    auto lane = co_await open_lane(*end.peer->lanes, *world.lane_clock, end.id, kind);
    if (!lane) throw std::runtime_error(lane.error().text());
    co_return std::move(*lane);
}

proto::Bytes video_packet(std::uint32_t seq, bool keyframe) {
    MediaHeader h;
    h.flags = keyframe ? kVideoKeyframe : 0;
    h.seq = seq;
    const auto header = h.encode();
    const proto::Bytes payload(3000 + seq, static_cast<std::uint8_t>(seq));
    auto frame = build_length_frame(header, payload);
    return proto::Bytes(frame.begin() + 4, frame.end());
}

// Video frames on a stream each and a file lane of raw sealed data, from `from` to `to`.
awaitable<void> media_and_files(RelayWorld& world, End& from, End& to) {
    MergedLane video(world, MergeLane{MergeLane::Kind::Video, 1}, opener_of(std::move(to.keys->video[1].opener)),
                     std::move(to.set->video[1]));
    auto video_sealer = sealer_of(std::move(from.keys->video[1].sealer));
    std::vector<proto::Bytes> packets;
    for (std::uint32_t seq = 1; seq <= 3; ++seq) {
        packets.push_back(video_packet(seq, seq == 1));
        auto lane = co_await lane_of(world, from, LaneKind::video(1));
        const std::vector<proto::Bytes> one{packets.back()};
        co_await send_frames(std::move(lane), *video_sealer, one);
    }
    for (const auto& packet : packets) {
        const auto delivered = co_await video.next_delivered();
        EXPECT_EQ(delivered, packet);
    }

    // File data: sealed with one fetch key derived on both sides from the files keys.
    auto file_sealer = sealer_of(Sealer(derive_subkey(from.keys->files_send, 4)));
    const proto::Bytes chunk(70000, 0x42);
    auto file_lane = co_await lane_of(world, from, LaneKind::file());
    const std::vector<proto::Bytes> chunks{chunk};
    co_await send_frames(std::move(file_lane), *file_sealer, chunks);
    auto file = co_await to.set->file.receive();
    if (!file) throw std::runtime_error("no file lane");
    std::array<std::uint8_t, 4> len{};
    auto got = co_await file->incoming.stream->read_exact(len);
    EXPECT_TRUE(got.has_value());
    proto::Bytes sealed(get_le(len.data(), 4));
    got = co_await file->incoming.stream->read_exact(sealed);
    EXPECT_TRUE(got.has_value());
    auto file_opener = opener_of(Opener(derive_subkey(to.keys->files_recv, 4), ReplayMode::Strict));
    auto opened = file_opener->open(sealed);
    EXPECT_TRUE(opened.has_value());
    if (opened) {
        EXPECT_EQ(proto::Bytes(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(*opened)), chunk);
    }
}

struct PatternCase {
    const char* name;
    std::optional<std::string> pairing;
    bool known_key;
};

class RelaySession : public ::testing::TestWithParam<PatternCase> {};

TEST_P(RelaySession, HandshakeThenSealedMessagesOnEveryLaneBothWays) {
    RelayWorld world;
    const trace::Capture capture;
    world.run([&]() -> awaitable<void> {
        Session s = co_await open_session(world, GetParam().pairing, GetParam().known_key);
        End& host = s.host;
        End& controller = s.controller;

        // The host's send queue, filled before its writers start: newest values replace
        // each other and go first, ordered frames keep their order.
        auto queue = std::make_shared<SessionQueue>(world.ctx.get_executor());
        std::optional<SessionQueueHandle> producer{SessionQueueHandle(queue)};
        const std::vector<proto::HostMsg> sent = {
            hm::Cursor{proto::CursorVisibility(proto::CursorVisibilityValue::Inside), proto::CursorRef{1, 10}},
            hm::Chat{"host", "one"},
            hm::Displays{},
            hm::Cursor{proto::CursorVisibility(proto::CursorVisibilityValue::Inside), proto::CursorRef{2, 20}},
            hm::Clipboard{"copied text"},
            hm::Chat{"host", "two"},
        };
        for (const auto& m : sent) EXPECT_TRUE(enqueue_frame(*producer, queued(proto::encode_host_frame(m))));
        EXPECT_TRUE(enqueue_frame(*producer, QueuedFrame{.bytes = std::make_shared<const proto::Bytes>(frame_of(kNewerBody))}));
        EXPECT_TRUE(enqueue_frame(*producer, queued(proto::encode_host_frame(hm::Chat{"host", "three"}))));

        auto pumped = std::make_shared<std::vector<std::optional<Result<void>>>>(2);
        auto bulk_lane = co_await lane_of(world, host, LaneKind::bulk());
        const std::vector<std::pair<FrameClass, LaneSendPtr*>> writers = {{FrameClass::Control, &host.control_out},
                                                                         {FrameClass::Bulk, &bulk_lane}};
        for (auto [cls, lane] : writers) {
            auto& keys = cls == FrameClass::Control ? host.keys->control : host.keys->bulk;
            SessionWriterState writer{queue, cls, std::make_unique<LaneStreamWriter>(std::move(*lane)),
                                      sealer_of(std::move(keys.sealer)), nullptr, std::make_shared<SteadyWriterClock>()};
            asio::co_spawn(world.ctx, pump_session_queue(std::move(writer)),
                           [pumped, cls](std::exception_ptr, Result<void> r) { (*pumped)[static_cast<int>(cls)] = std::move(r); });
        }
        producer.reset();

        MergedLane c_control(world, MergeLane{MergeLane::Kind::Control}, opener_of(std::move(controller.keys->control.opener)),
                             std::nullopt, std::move(controller.control_in));
        MergedLane c_bulk(world, MergeLane{MergeLane::Kind::Bulk}, opener_of(std::move(controller.keys->bulk.opener)),
                          std::move(controller.set->bulk));
        std::vector<proto::HostMsg> on_control;
        for (int i = 0; i < 5; ++i) {
            auto m = co_await receive_session_message<proto::HostMsg>(*c_control.merge, FrameClass::Control);
            EXPECT_TRUE(m.has_value() && m->has_value()) << (m ? "ended" : m.error().text());
            if (m && *m) on_control.push_back(std::move(**m));
        }
        const std::vector<proto::HostMsg> expected_control = {sent[2], sent[3], sent[1], sent[5], hm::Chat{"host", "three"}};
        EXPECT_EQ(on_control, expected_control);
        auto clip = co_await receive_session_message<proto::HostMsg>(*c_bulk.merge, FrameClass::Bulk);
        EXPECT_TRUE(clip && *clip && **clip == sent[4]);
        EXPECT_EQ(capture.with_message("skipping a message from a newer peer").size(), 1u);

        // The controller's lanes towards the host: the confirmation came first on its
        // control lane; a message of the bulk class on the control lane ends the receive.
        MergedLane h_control(world, MergeLane{MergeLane::Kind::Control}, opener_of(std::move(host.keys->control.opener)),
                             std::nullopt, std::move(host.control_in));
        MergedLane h_bulk(world, MergeLane{MergeLane::Kind::Bulk}, opener_of(std::move(host.keys->bulk.opener)),
                          std::move(host.set->bulk));
        const auto confirmation = co_await h_control.next_delivered();
        EXPECT_EQ(confirmation, proto::Bytes{0xa0}) << "the handshake confirmation";
        auto body = [](const proto::ControllerMsg& m) {
            proto::Bytes out;
            proto::encode_controller_msg(m, out);
            return out;
        };
        const cm::Chat chat{"hello"};
        const cm::Clipboard clipboard{"pasted"};
        auto c_control_sealer = sealer_of(std::move(controller.keys->control.sealer));
        const std::vector<proto::Bytes> c_control_bodies{body(cm::Input{}), kNewerBody, body(chat), body(clipboard)};
        co_await send_frames(std::move(controller.control_out), *c_control_sealer, c_control_bodies);
        auto c_bulk_lane = co_await lane_of(world, controller, LaneKind::bulk());
        auto c_bulk_sealer = sealer_of(std::move(controller.keys->bulk.sealer));
        const std::vector<proto::Bytes> c_bulk_bodies{body(clipboard)};
        co_await send_frames(std::move(c_bulk_lane), *c_bulk_sealer, c_bulk_bodies);
        auto first = co_await receive_session_message<proto::ControllerMsg>(*h_control.merge, FrameClass::Control);
        EXPECT_TRUE(first && *first && std::holds_alternative<cm::Input>(**first));
        auto second = co_await receive_session_message<proto::ControllerMsg>(*h_control.merge, FrameClass::Control);
        EXPECT_TRUE(second && *second && **second == proto::ControllerMsg(chat));
        auto wrong = co_await receive_session_message<proto::ControllerMsg>(*h_control.merge, FrameClass::Control);
        EXPECT_FALSE(wrong.has_value());
        if (!wrong) {
            EXPECT_EQ(wrong.error().text(), "a message on the wrong lane");
        }
        auto on_bulk = co_await receive_session_message<proto::ControllerMsg>(*h_bulk.merge, FrameClass::Bulk);
        EXPECT_TRUE(on_bulk && *on_bulk && **on_bulk == proto::ControllerMsg(clipboard));
        EXPECT_EQ(capture.with_message("skipping a message from a newer peer").size(), 2u);

        co_await media_and_files(world, host, controller);
        co_await media_and_files(world, controller, host);

        // Both host writers sent what was queued, finished their lanes and ended well.
        for (auto& p : *pumped) {
            EXPECT_TRUE(p.has_value());
            if (p) {
                EXPECT_TRUE(p->has_value()) << p->error().text();
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Patterns, RelaySession,
                         ::testing::Values(PatternCase{"known_key", std::nullopt, true},
                                           PatternCase{"unknown_key", std::nullopt, false},
                                           PatternCase{"pairing", "482193", false}),
                         [](const auto& info) { return std::string(info.param.name); });

awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The controller stops reading the host's control lane. Its relay connection and the
// server run on clocks that stand still, so their room waits never give the stream up:
// the back-pressure reaches the host's writer, whose own clock is virtual.
TEST(RelayStall, AWriterWhosePeerStopsReadingEndsStalledTenSecondsLater) {
    RelayWorld world(std::make_shared<ManualClock>());
    world.run([&]() -> awaitable<void> {
        Session s = co_await open_session(world, std::nullopt, false, std::make_shared<ManualClock>());
        auto queue = std::make_shared<SessionQueue>(world.ctx.get_executor());
        SessionQueueHandle producer(queue);
        SessionWriterState writer{queue, FrameClass::Control, std::make_unique<LaneStreamWriter>(std::move(s.host.control_out)),
                                  sealer_of(std::move(s.host.keys->control.sealer)), nullptr,
                                  std::make_shared<test::VirtualWriterClock>()};
        auto pumped = std::make_shared<std::optional<Result<void>>>();
        asio::co_spawn(world.ctx, pump_session_queue(std::move(writer)),
                       [pumped](std::exception_ptr, Result<void> r) { *pumped = std::move(r); });

        // Keep the queue full until no frame has been taken for 300 ms. Frames of 16 kB
        // fill the relay's frame-counted queues and the byte-counted sockets in the
        // fewest writes.
        const auto frame = std::make_shared<const proto::Bytes>(frame_of(proto::Bytes(16000, 7)));
        std::size_t taken = 0;
        auto full_since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - full_since < 300ms) {
            auto queued = enqueue_frame(producer, QueuedFrame{.bytes = frame});
            if (queued) {
                ++taken;
                full_since = std::chrono::steady_clock::now();
                continue;
            }
            EXPECT_EQ(queued.error(), EnqueueError::Full);
            co_await pause(5ms);
        }
        EXPECT_GT(taken, 64u) << "the relay buffered little before the writer blocked";

        test::VirtualClock::advance(9900ms);
        co_await pause(100ms);
        EXPECT_FALSE(pumped->has_value()) << "still within the write's 10 s";
        test::VirtualClock::advance(100ms);
        for (int i = 0; i < 200 && !pumped->has_value(); ++i) co_await pause(10ms);
        EXPECT_TRUE(pumped->has_value());
        if (pumped->has_value()) {
            EXPECT_FALSE(pumped->value().has_value());
            if (!pumped->value()) {
                EXPECT_EQ(pumped->value().error().text(), "session writer stalled");
            }
        }
        auto late = enqueue_frame(producer, QueuedFrame{.bytes = frame});
        EXPECT_FALSE(late.has_value());
        if (!late) {
            EXPECT_EQ(late.error(), EnqueueError::Closed);
        }
    });
}

// One end's session around its direct-path task: paths over its QUIC server connection,
// the control writer that mirrors its frames, the merged control lane that takes the
// direct copies too, and the readers that feed the task.
struct DirectEnd {
    std::shared_ptr<SessionPaths> paths;
    std::shared_ptr<DatagramSealing> sealing;
    std::unique_ptr<SecureOpener> datagrams;
    std::shared_ptr<SessionQueue> queue;
    std::optional<SessionQueueHandle> producer;
    std::unique_ptr<MergedLane> control;
    LaneSenders lanes;
    std::shared_ptr<DirectOffers> offers;  // offers on the controller, answers on the host

    DirectEnd(RelayWorld& world, End& end)
        : paths(std::make_shared<SessionPaths>(std::make_shared<QuicPathConnection>(end.peer->quic->connection))),
          sealing(std::make_shared<DatagramSealing>(
              end.id, std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(end.keys->control_datagram.sealer))))),
          datagrams(opener_of(std::move(end.keys->control_datagram.opener))),
          queue(std::make_shared<SessionQueue>(world.ctx.get_executor())),
          producer(SessionQueueHandle(queue)),
          lanes(end.set->senders()),
          offers(std::make_shared<DirectOffers>(world.ctx.get_executor())) {
        SessionWriterState writer{queue, FrameClass::Control, std::make_unique<LaneStreamWriter>(std::move(end.control_out)),
                                  sealer_of(std::move(end.keys->control.sealer)), std::make_shared<PathsMirror>(paths),
                                  std::make_shared<SteadyWriterClock>()};
        asio::co_spawn(world.ctx, pump_session_queue(std::move(writer)), asio::detached);
        control = std::make_unique<MergedLane>(world, MergeLane{MergeLane::Kind::Control},
                                               opener_of(std::move(end.keys->control.opener)), std::move(end.set->control),
                                               std::move(end.control_in));
    }

    bool queue_frame(QueuedFrame frame) { return producer && enqueue_frame(*producer, std::move(frame)).has_value(); }
    std::shared_ptr<quic::Connection> direct() const {
        const auto path = std::dynamic_pointer_cast<QuicPathConnection>(paths->current_direct_path());
        return path ? path->connection() : nullptr;
    }
};

GatherInputs observed_only(const RelayPeer& peer, asio::ip::udp::endpoint server) {
    GatherInputs in;
    // Both on loopback: the server sees each side at 127.0.0.1 and its socket's port.
    in.observed = UdpEndpoint(asio::ip::make_address("127.0.0.1"), peer.quic->endpoint->local_endpoint().port());
    in.server = server;
    in.route = [](const UdpEndpoint&) { return std::optional<IpAddress>{}; };
    in.interfaces = [] { return Result<std::vector<platform::NetInterface>>{}; };
    return in;
}

// Host and controller meet through the server over QUIC and run their direct-path tasks
// on virtual time; offers, answers and media-path announcements travel sealed on the
// control lanes through the server, probes and echoes as control datagrams.
struct RelayDirect : ::testing::Test {
    RelayWorld world;
    trace::Capture capture{trace::Level::debug};
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::optional<Session> session;
    std::optional<DirectEnd> host, controller;
    std::shared_ptr<DirectHub> hub;
    std::optional<TaskSet> host_tasks, controller_tasks, readers;

    std::vector<std::pair<std::uint32_t, LaneClock::time_point>> offers_seen;  // round, when
    std::vector<bool> announced;
    std::vector<proto::HostMsg> other_messages;
    int media_losses = 0;
    bool echo_direct = true;

    void SetUp() override {
        world.run([&]() -> awaitable<void> {
            Session s = co_await open_session(world, std::nullopt, false, {}, true);
            session.emplace(std::move(s));
        });
        host.emplace(world, session->host);
        controller.emplace(world, session->controller);
        auto& host_quic = *session->host_peer->quic;
        hub = start_direct_endpoint({host_quic.endpoint, host_quic.punch, host_quic.connection});
        ASSERT_NE(hub, nullptr);
        host_tasks.emplace(host_quic.endpoint->executor());
        controller_tasks.emplace(session->controller_peer->quic->endpoint->executor());
        readers.emplace(world.ctx.get_executor());
    }
    void TearDown() override {
        host_tasks.reset();
        controller_tasks.reset();
        readers.reset();
        host->offers->close();
        controller->offers->close();
        world.ctx.restart();
        world.ctx.run_for(50ms);
    }

    awaitable<void> host_messages() {
        (void)co_await host->control->next_delivered();  // the handshake confirmation
        for (;;) {
            auto m = co_await receive_session_message<proto::ControllerMsg>(*host->control->merge, FrameClass::Control);
            if (!m || !*m) co_return;
            (void)feed_controller_direct(**m, *host->offers);
        }
    }
    awaitable<void> controller_messages() {
        for (;;) {
            auto m = co_await receive_session_message<proto::HostMsg>(*controller->control->merge, FrameClass::Control);
            if (!m || !*m) co_return;
            if (const auto* direct = std::get_if<hm::Direct>(&**m)) offers_seen.emplace_back(direct->offer.round, clock->now());
            if (const auto* media = std::get_if<hm::MediaPath>(&**m)) announced.push_back(media->direct);
            if (!feed_host_direct(**m, *controller->offers, *controller->paths)) other_messages.push_back(std::move(**m));
        }
    }
    awaitable<void> host_datagrams(std::shared_ptr<ProbeEchoes> echoes) {
        while (auto d = co_await session->host.set->control_datagrams.receive())
            if (const auto echo = probe_echo(*d, *host->datagrams)) echoes->try_push(*echo);
    }
    awaitable<void> controller_datagrams() {
        while (auto d = co_await session->controller.set->control_datagrams.receive()) {
            if (d->direct && !echo_direct) continue;
            (void)echo_probe(*d, *controller->datagrams, *controller->sealing, *controller->paths);
        }
    }

    void start() {
        auto echoes = std::make_shared<ProbeEchoes>(world.ctx.get_executor());
        auto start = std::make_shared<SessionStart>(world.ctx.get_executor());
        readers->spawn(host_messages());
        readers->spawn(controller_messages());
        readers->spawn(host_datagrams(echoes));
        readers->spawn(controller_datagrams());
        host_tasks->spawn(run_direct_host(DirectHostInputs{
            .session_id = session->host.id,
            .addresses = observed_only(*session->host_peer, world.server->quic_endpoint()),
            .peer_is_local = observed_on_loopback(session->incoming->observed),
            .hub = hub,
            .send = [this](const proto::HostMsg& m) -> Result<void> {
                if (!host->queue_frame(queued(proto::encode_host_frame(m)))) return fail("the session queue is closed");
                return {};
            },
            .media_lost = [this] { ++media_losses; },
            .paths = host->paths,
            .sealing = host->sealing,
            .lanes = host->lanes,
            .answers = host->offers,
            .echoes = echoes,
            .start = start,
            .clock = clock,
        }));
        controller_tasks->spawn(direct_controller_run(DirectControllerInputs{
            .session_id = session->controller.id,
            .addresses = observed_only(*session->controller_peer, world.server->quic_endpoint()),
            .peer_is_local = observed_on_loopback(session->grant->observed),
            .endpoint = session->controller_peer->quic->endpoint,
            .paths = controller->paths,
            .lanes = controller->lanes,
            .offers = controller->offers,
            .send =
                [this](const proto::ControllerMsg& m) {
                    proto::Bytes body;
                    proto::encode_controller_msg(m, body);
                    EXPECT_TRUE(controller->queue_frame(QueuedFrame{.bytes = std::make_shared<const proto::Bytes>(frame_of(body))}));
                },
            .clock = clock,
        }));
        start->try_push(std::monostate{});
    }

    bool drive(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step = 20ms) {
        return testing::drive_virtual(world.ctx, *clock, done, limit, step);
    }
    bool hold(const std::function<bool()>& broken, std::chrono::milliseconds span) { return !drive(broken, span); }

    bool host_media_direct() const { return host->paths->media().get() != nullptr; }
    bool controller_media_direct() const { return controller->paths->media().get() != nullptr; }
};

TEST_F(RelayDirect, DirectPathOfARelayedSessionFromOfferToFallbackAndNextRound) {
    start();
    ASSERT_TRUE(drive([&] { return host_media_direct() && controller_media_direct(); }, 8000ms));
    ASSERT_EQ(offers_seen.size(), 1u);
    EXPECT_EQ(offers_seen[0].first, 1u);
    EXPECT_EQ(announced, (std::vector<bool>{false, true}));
    ASSERT_NE(host->direct(), nullptr);
    ASSERT_NE(controller->direct(), nullptr);
    EXPECT_EQ(host->direct()->remote_address().port(), session->controller_peer->quic->endpoint->local_endpoint().port());
    EXPECT_EQ(capture.with_message("direct connection established, media path not yet selected").size(), 2u);

    // Control frames go on both paths now; the controller's merge delivers each once.
    ASSERT_TRUE(host->paths->mirroring());
    const std::vector<proto::HostMsg> chats = {hm::Chat{"host", "one"}, hm::Chat{"host", "two"}, hm::Chat{"host", "three"}};
    for (const auto& chat : chats) ASSERT_TRUE(host->queue_frame(queued(proto::encode_host_frame(chat))));
    ASSERT_TRUE(drive([&] { return other_messages.size() >= chats.size(); }, 2000ms, 1ms));
    EXPECT_TRUE(hold([&] { return other_messages.size() > chats.size(); }, 300ms));
    EXPECT_EQ(other_messages, chats);

    // The direct path goes silent: media falls back to the relay and stays there for the
    // 5 s hold although the echoes come back, then qualifies again for 2 s.
    echo_direct = false;
    ASSERT_TRUE(drive([&] { return !host_media_direct() && !controller_media_direct(); }, 3000ms));
    const auto lost_at = clock->now();
    EXPECT_EQ(media_losses, 1);
    EXPECT_EQ(announced.back(), false);
    echo_direct = true;
    EXPECT_TRUE(hold([&] { return host_media_direct(); }, 5000ms));
    ASSERT_TRUE(drive([&] { return host_media_direct() && controller_media_direct(); }, 3000ms));
    EXPECT_GE(clock->now() - lost_at, 7000ms);

    // The controller closes the direct connection: the host offers round 2 two seconds on.
    controller->direct()->close(0, "bye");
    ASSERT_TRUE(drive([&] { return host->direct() == nullptr; }, 2000ms, 1ms));
    const auto closed_at = clock->now();
    EXPECT_FALSE(host_media_direct());
    ASSERT_TRUE(drive([&] { return offers_seen.size() == 2; }, 3000ms));
    EXPECT_EQ(offers_seen[1].first, 2u);
    EXPECT_GE(offers_seen[1].second - closed_at, 1900ms);
    EXPECT_LE(offers_seen[1].second - closed_at, 2200ms);
    ASSERT_TRUE(drive([&] { return host_media_direct() && controller_media_direct(); }, 8000ms));
}

}  // namespace
}  // namespace tovrick::link::e2e
