#include <gtest/gtest.h>

#include "relay_fixture.hpp"

namespace tovrick::link::testing {
namespace {

using namespace std::chrono_literals;
using Kind = WsMessage::Kind;

class RelayConnectionTest : public RelayFixture {};

std::string kinds(const std::vector<WsMessage>& ms) {
    std::string out;
    for (const auto& m : ms) {
        switch (m.kind) {
            case Kind::binary: out += "bin" + std::to_string(m.data.empty() ? -1 : m.data[0]); break;
            case Kind::ping: out += "ping"; break;
            case Kind::pong: out += "pong"; break;
            case Kind::close: out += "close"; break;
            case Kind::text: out += "text"; break;
        }
        out += ' ';
    }
    return out;
}

TEST_F(RelayConnectionTest, WriterServesSourcesInFixedOrder) {
    // Keep the writer busy with a first frame while every source fills up: it must then
    // serve the pong first, the normal queue, datagrams, low priority, the ping last.
    server.from_client->held = true;
    Bytes busy = encode_data(7, bytes_of("busy"));
    ASSERT_EQ(conn->normal_queue().try_push(busy), QueueOffer::taken);
    run();
    Bytes low = encode_data(9, bytes_of("l"));
    Bytes normal = encode_data(8, bytes_of("n"));
    ASSERT_EQ(conn->low_queue().try_push(low), QueueOffer::taken);
    ASSERT_TRUE(conn->send_datagram(bytes_of("d")));
    ASSERT_EQ(conn->normal_queue().try_push(normal), QueueOffer::taken);
    server.send(Kind::ping, bytes_of("p1"));
    advance(10s);
    server.from_client->release();
    run();
    const auto sent = server.drain();
    EXPECT_EQ(kinds(sent), "bin4 pong bin4 bin8 bin4 ping ");
    EXPECT_EQ(sent[1].data, bytes_of("p1"));
    EXPECT_EQ(sent[2].data, encode_data(8, bytes_of("n")));
    EXPECT_EQ(sent[4].data, encode_data(9, bytes_of("l")));
}

TEST_F(RelayConnectionTest, KeepAliveEveryTenSecondsAndIdleTimeoutAfterThirty) {
    advance(9s);
    EXPECT_EQ(kinds(server.drain()), "");
    advance(1s);
    EXPECT_EQ(kinds(server.drain()), "ping ");
    advance(10s);
    EXPECT_EQ(kinds(server.drain()), "ping ");
    advance(10s);
    ASSERT_TRUE(conn->close_record());
    EXPECT_EQ(*conn->close_record(), (RelayClose{std::nullopt, "websocket idle timeout"}));
    // The recorded close outranks the keep-alive tick due at the same moment.
    EXPECT_EQ(kinds(server.drain()), "close ");
}

TEST_F(RelayConnectionTest, AnyMessageRestartsTheIdleTimeout) {
    advance(25s);
    server.send(Kind::text, bytes_of("hi"));
    run();
    advance(25s);
    EXPECT_FALSE(conn->close_record());
    server.send(Kind::pong);
    run();
    advance(29s);
    EXPECT_FALSE(conn->close_record());
    advance(1s);
    EXPECT_TRUE(conn->close_record());
}

TEST_F(RelayConnectionTest, CloseConnectionFlushesNormalQueueOnly) {
    Bytes a = encode_data(1, bytes_of("a"));
    Bytes low = encode_data(2, bytes_of("low"));
    ASSERT_EQ(conn->normal_queue().try_push(a), QueueOffer::taken);
    ASSERT_EQ(conn->low_queue().try_push(low), QueueOffer::taken);
    ASSERT_TRUE(conn->send_datagram(bytes_of("d")));
    conn->close_connection(0, "new code");
    conn->close_connection(5, "again");
    run();
    const auto sent = server.drain();
    EXPECT_EQ(kinds(sent), "bin4 bin9 close ");
    EXPECT_EQ(sent[1].data, encode_close(0, "new code"));
    EXPECT_EQ(*conn->close_record(), (RelayClose{0u, "new code"}));
}

TEST_F(RelayConnectionTest, CloseRecordedOnceAndHandedToEveryWaiter) {
    auto early = spawn(conn->connection_closed());
    EXPECT_FALSE(early->has_value());
    conn->close_relay({7u, "first"});
    conn->close_relay({8u, "second"});
    run();
    auto late = spawn(conn->connection_closed());
    ASSERT_TRUE(early->has_value() && late->has_value());
    EXPECT_EQ(**early, (RelayClose{7u, "first"}));
    EXPECT_EQ(**late, (RelayClose{7u, "first"}));
}

struct CloseCase {
    const char* name;
    std::function<void(ScriptedServer&)> act;
    RelayClose expected;
};

TEST_F(RelayConnectionTest, CloseReasons) {
    // Each case on a fresh connection of its own.
    const CloseCase cases[] = {
        {"close frame", [](ScriptedServer& s) { s.send_frame(encode_close(4, "bye")); }, {4u, "bye"}},
        {"short close frame", [](ScriptedServer& s) { s.send_frame(Bytes{9, 1, 0}); }, {0u, ""}},
        {"websocket close", [](ScriptedServer& s) { s.send(Kind::close); }, {std::nullopt, "websocket closed by peer"}},
        {"end of stream", [](ScriptedServer& s) { s.end(); }, {std::nullopt, "websocket closed by peer"}},
        {"write failure",
         [](ScriptedServer& s) {
             s.from_client->fail_sends = true;
             s.send(Kind::ping);
         },
         {std::nullopt, "websocket write failed"}},
    };
    for (const auto& c : cases) {
        ScriptedServer peer(ctx.get_executor());
        auto other = RelayConnection::start(ctx.get_executor(), clock, "x", std::make_unique<LaneSource>(peer.to_client),
                                            std::make_unique<LaneSink>(peer.from_client));
        run();
        c.act(peer);
        run();
        ASSERT_TRUE(other->close_record()) << c.name;
        EXPECT_EQ(*other->close_record(), c.expected) << c.name;
        peer.end();
        run();
    }
}

TEST_F(RelayConnectionTest, FirstStreamCarriesDataBothWays) {
    auto first = conn->take_first_stream();
    ASSERT_TRUE(first);
    EXPECT_FALSE(conn->take_first_stream());
    auto& [send, recv] = *first;
    (void)spawn(send.write_all(bytes_of("hello")));
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_first_data(bytes_of("hello"))});

    server.send_frame(encode_first_data(bytes_of("wor")));
    server.send_frame(encode_first_data(bytes_of("ld")));
    server.send_frame(encode_first_finish());
    server.send_frame(encode_first_data(bytes_of("late")));
    run();
    std::array<std::uint8_t, 5> buf{};
    auto r = spawn(recv.read_exact(buf));
    ASSERT_TRUE(r->has_value() && **r);
    EXPECT_EQ(Bytes(buf.begin(), buf.end()), bytes_of("world"));
    auto end = spawn(recv.read_some(buf));
    ASSERT_TRUE(end->has_value() && **end);
    EXPECT_EQ(***end, 0u);
}

TEST_F(RelayConnectionTest, OpenAcceptAndEnd) {
    server.send_frame(encode_open(1));
    server.send_frame(encode_data(1, bytes_of("abc")));
    server.send_frame(encode_reset(1, 9));
    server.send_frame(encode_data(1, bytes_of("dropped")));
    run();
    auto s = accept();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id(), 1u);
    std::array<std::uint8_t, 3> buf{};
    auto r = spawn(s->read_exact(buf));
    ASSERT_TRUE(**r);
    auto r2 = spawn(s->read_exact(buf));
    ASSERT_FALSE(**r2);
    EXPECT_EQ((**r2).error().text(), "stream reset by peer (code 9)");
    s.reset();
    EXPECT_TRUE(frames().empty()) << "a reset stream is not stopped on release";
}

TEST_F(RelayConnectionTest, DuplicateOpenIsRefusedAndTheFirstGoesOn) {
    server.send_frame(encode_open(4));
    server.send_frame(encode_open(4));
    server.send_frame(encode_data(4, bytes_of("ok")));
    run();
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_stop(4, 1)});
    auto s = accept();
    std::array<std::uint8_t, 2> buf{};
    ASSERT_TRUE(**spawn(s->read_exact(buf)));
}

TEST_F(RelayConnectionTest, DataForAStoppedStreamIsAnsweredOnceThenDropped) {
    server.send_frame(encode_open(2));
    run();
    auto s = accept();
    s->stop(5);
    run();
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_stop(2, 5)});
    server.send_frame(encode_data(2, bytes_of("x")));
    server.send_frame(encode_data(2, bytes_of("y")));
    run();
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_stop(2, 0)});
}

TEST_F(RelayConnectionTest, TheTwoHundredFiftySeventhStreamNeedsAClosedOne) {
    for (std::uint32_t id = 1; id <= 257; ++id) server.send_frame(encode_open(id));
    run();
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_stop(257, 1)});
    std::vector<std::shared_ptr<LinkRecvStream>> accepted;
    for (int i = 0; i < 256; ++i) accepted.push_back(accept());
    accepted[10]->stop(0);
    accepted[20]->stop(0);
    run();
    (void)frames();
    server.send_frame(encode_open(258));
    server.send_frame(encode_open(259));
    server.send_frame(encode_open(260));
    run();
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_stop(260, 1)});
}

TEST_F(RelayConnectionTest, StopReachesTheOpenerOnce) {
    auto opened = spawn(conn->open_stream(1));
    ASSERT_TRUE(opened->has_value() && **opened);
    auto& stream = ***opened;
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_open(1)});
    server.send_frame(encode_stop(1, 7));
    server.send_frame(encode_stop(1, 8));
    server.send_frame(encode_stop(99, 1));
    run();
    auto w = spawn(stream.write_all(bytes_of("x")));
    ASSERT_FALSE(**w);
    EXPECT_EQ((**w).error().text(), "stream stopped by peer (code 7)");
}

TEST_F(RelayConnectionTest, ReaderEndWakesEveryStream) {
    auto opened = spawn(conn->open_stream(1));
    server.send_frame(encode_open(1));
    server.send_frame(encode_data(1, bytes_of("ab")));
    run();
    auto in = accept();
    server.send_frame(encode_close(3, "gone"));
    run();
    std::array<std::uint8_t, 4> buf{};
    auto r = spawn(in->read_exact(buf));
    ASSERT_FALSE(**r);
    EXPECT_EQ((**r).error().text(), "connection lost: application closed (3): gone");
    auto w = spawn((***opened).write_all(bytes_of("x")));
    EXPECT_EQ((**w).error().text(), "connection lost: application closed (3): gone");
    EXPECT_FALSE(spawn(conn->accept_stream())->value().has_value());
}

TEST_F(RelayConnectionTest, DatagramsInAndOut) {
    server.send_frame(encode_datagram(bytes_of("in")));
    run();
    auto d = spawn(conn->recv_datagram());
    ASSERT_TRUE(d->has_value() && **d);
    EXPECT_EQ(***d, bytes_of("in"));
    // The outgoing queue holds 128 frames; more are dropped without an error.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(conn->send_datagram(bytes_of("out")));
    run();
    EXPECT_GE(frames().size(), 128u);
}

// A server routes datagrams past the queue: whole frames, tag first, in their order, and
// recv_datagram ends; such a frame goes out again as it came.
TEST_F(RelayConnectionTest, RoutedDatagramsReachTheRouteAsWholeFrames) {
    std::vector<Bytes> routed;
    conn->route_datagrams([&](Bytes frame) { routed.push_back(std::move(frame)); });
    const std::vector<Bytes> sent = {encode_datagram(bytes_of("a")), encode_datagram(bytes_of("bb")),
                                     encode_datagram({})};
    for (const auto& f : sent) server.send_frame(f);
    run();
    EXPECT_EQ(routed, sent);
    auto d = spawn(conn->recv_datagram());
    ASSERT_TRUE(d->has_value());
    EXPECT_FALSE(**d);

    ASSERT_TRUE(conn->send_datagram_frame(sent[1]));
    run();
    const auto out = frames();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), sent[1]);
    EXPECT_EQ(conn->send_datagram_frame(Bytes(2 + kMaxRelayDatagram)).error().text(), "datagram too large");
}

// A stream nobody reads must not freeze the connection: its 257th event waits at most
// the room-wait bound, then the stream is stopped and the others carry on.
TEST_F(RelayConnectionTest, AStalledStreamIsGivenUpAfterTheRoomWait) {
    server.send_frame(encode_open(1));
    server.send_frame(encode_open(2));
    for (int i = 0; i < 300; ++i) server.send_frame(encode_data(1, Bytes{1}));
    server.send_frame(encode_data(2, bytes_of("live")));
    run();
    auto stalled = accept();
    auto live = accept();
    std::array<std::uint8_t, 4> buf{};
    auto r = spawn(live->read_exact(buf));
    EXPECT_FALSE(r->has_value()) << "still behind the stalled stream";
    advance(1s);
    ASSERT_TRUE(r->has_value() && **r);
    EXPECT_EQ(frames(), std::vector<Bytes>{encode_stop(1, 0)});
    EXPECT_FALSE(conn->close_record());
    // The stalled reader keeps none of what was queued: it learns only that the stream was cut.
    auto cut = spawn(stalled->read_exact(std::span(buf).first(1)));
    EXPECT_EQ((**cut).error().text(), "stream reset by peer (code 0)");
}

// Control frames that meet a full queue wait in order behind one another, and a later one
// never overtakes them when a place frees up.
TEST_F(RelayConnectionTest, ControlFramesWaitingForRoomKeepTheirOrder) {
    server.from_client->held = true;
    Bytes busy = encode_data(7, bytes_of("busy"));
    ASSERT_EQ(conn->normal_queue().try_push(busy), QueueOffer::taken);
    run();
    for (std::size_t i = 0; i < RelayConnection::kNormalQueue; ++i) {
        Bytes filler = encode_data(8, bytes_of("f"));
        ASSERT_EQ(conn->normal_queue().try_push(filler), QueueOffer::taken);
    }
    constexpr std::uint32_t kWaiting = 300;
    for (std::uint32_t id = 1; id <= kWaiting; ++id) conn->send_control(conn->normal_queue(), encode_stop(id, 0));
    run();
    (void)conn->normal_queue().try_pop();
    conn->send_control(conn->normal_queue(), encode_stop(kWaiting + 1, 0));
    server.from_client->release();
    run();
    std::vector<std::uint32_t> stops;
    for (const auto& f : frames())
        if (auto d = decode_relay_frame(f); d)
            if (auto* st = std::get_if<frame::Stop>(&*d)) stops.push_back(st->id);
    ASSERT_EQ(stops.size(), kWaiting + 1);
    for (std::uint32_t i = 0; i < stops.size(); ++i) ASSERT_EQ(stops[i], i + 1);
}

TEST_F(RelayConnectionTest, ACloseDuringTheRoomWaitEndsTheReader) {
    server.send_frame(encode_open(1));
    for (int i = 0; i < 257; ++i) server.send_frame(encode_data(1, Bytes{1}));
    run();
    conn->close_connection(1, "bye");
    run();
    EXPECT_EQ(*conn->close_record(), (RelayClose{1u, "bye"}));
    auto s = accept();
    std::vector<std::uint8_t> all(257);
    auto r = spawn(s->read_exact(all));
    EXPECT_EQ((**r).error().text(), "connection lost: application closed (1): bye");
}

}  // namespace
}  // namespace tovrick::link::testing
