/*
 * Runs the lane code over real QUIC connections between a client and a server in one process. The
 * client opens lanes and sends datagrams for numbered sessions, and the server side delivers them
 * to the receivers of the matching lane set. Two ways of serving are covered: a router with a
 * table that many sessions share, and run_lanes, which takes a single session and refuses others.
 * Arrival takes real time, so the tests poll with a limit, while a try_receive without a wait
 * checks that nothing was delivered or that something was there already.
 */
#include "link/glue/quic_lane_connection.hpp"

#include <gtest/gtest.h>

#include "../quic/quic_fixture.hpp"
#include "link/lanes/lane_router.hpp"
#include "link/lanes/open_lane.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

// The session id takes the first eight bytes, lowest byte first, followed by the kind and four
// filler bytes. Session 3 with kind 1 gives 03, seven zeros, 01 and four times ab, 13 bytes in
// all.
std::vector<std::uint8_t> session_datagram(std::uint64_t id, std::uint8_t kind) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    out.push_back(kind);
    out.resize(out.size() + 4, 0xab);
    return out;
}

// Polls the channel until an item arrives or two seconds pass.
template <class T>
awaitable<std::optional<T>> next_item(ChannelReceiver<T>& channel) {
    // 200 tries 10 ms apart make up the two seconds. An empty result means that time ran out, so
    // callers check it before they use the item.
    for (int i = 0; i < 200; ++i) {
        if (auto item = channel.try_receive()) co_return item;
        co_await sleep_for(10ms);
    }
    co_return std::nullopt;
}

// The coroutine keeps only a view of the text, so the caller's characters must live until it has
// finished. The callers pass literals and await it at once.
awaitable<void> send_frame(LaneSendStream& lane, std::string_view text) {
    auto written = co_await lane.write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(written.has_value()) << written.error().text();
}

awaitable<std::string> read_frame(LaneRecvStream& lane, std::size_t size) {
    std::string out(size, '\0');
    auto read = co_await lane.read_exact(std::span(reinterpret_cast<std::uint8_t*>(out.data()), size));
    // The error text is evaluated only when the expectation fails, so it isn't asked for after a
    // successful read.
    EXPECT_TRUE(read.has_value()) << read.error().text();
    co_return out;
}

struct QuicLanes : ServedQuicTest {
    std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
};

TEST_F(QuicLanes, ServerRouterDeliversLanesParkedStreamsAndDatagrams) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto pair = co_await connect_pair(p);
        auto client = std::make_shared<QuicLaneConnection>(pair.client);
        auto [table, task] =
            spawn_lane_router(p.server->executor(), std::make_shared<QuicLaneConnection>(pair.server), clock);
        // The set for session 1 is registered before its first lane is opened, so that lane goes
        // straight to its receiver.
        auto one = new_lane_set(table, 1, LaneReads::all());

        auto video = co_await open_lane(*client, *clock, 1, video_lane(2));
        CO_ASSERT(video.has_value());
        co_await send_frame(**video, "frame-v2");
        // The lane number chosen on opening is the index of the receiver, and the loop below makes
        // sure that no other kind of lane got the stream as well.
        auto arrived = co_await next_item(one.video[2]);
        CO_ASSERT(arrived.has_value());
        EXPECT_FALSE(arrived->direct);
        EXPECT_EQ(co_await read_frame(*arrived->stream, 8), "frame-v2");
        for (auto* other : {&one.control, &one.bulk, &one.file}) EXPECT_FALSE(other->try_receive().has_value());

        // Session 3 has no lane set yet, so the router has to keep this lane until one is
        // registered.
        auto early = co_await open_lane(*client, *clock, 3, LaneKind::bulk);
        CO_ASSERT(early.has_value());
        co_await send_frame(**early, "parked");
        // The set must not be created before the lane is parked, or the test would check ordinary
        // delivery instead.
        for (int i = 0; i < 200 && table->pending_count() == 0; ++i) co_await sleep_for(10ms);
        CO_ASSERT(table->pending_count() == 1);
        auto late = new_lane_set(table, 3, LaneReads::all());
        // Creating the set hands over what was parked, so the lane is there without polling.
        auto parked = late.bulk.try_receive();
        CO_ASSERT(parked.has_value());
        EXPECT_EQ(co_await read_frame(*parked->stream, 6), "parked");

        // Kind 0 ends up with the audio datagrams and kind 1 with the control datagrams. Both
        // arrive whole, with the session id and kind still in front.
        CO_ASSERT(pair.client->send_datagram(session_datagram(1, 0)).has_value());
        CO_ASSERT(pair.client->send_datagram(session_datagram(3, 1)).has_value());
        auto audio = co_await next_item(one.audio_datagrams);
        CO_ASSERT(audio.has_value());
        EXPECT_EQ(*audio, session_datagram(1, 0));
        auto control = co_await next_item(late.control_datagrams);
        CO_ASSERT(control.has_value());
        EXPECT_EQ(control->datagram, session_datagram(3, 1));
        EXPECT_FALSE(control->direct);
        // The router runs on until it is aborted, so it must still be active after all these
        // deliveries.
        EXPECT_FALSE(task.done());
        task.abort();
    });
}

TEST_F(QuicLanes, DirectConnectionTakesItsOwnSessionAndRefusesAnother) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto pair = co_await connect_pair(p);
        auto client = std::make_shared<QuicLaneConnection>(pair.client);
        auto table = std::make_shared<LaneTable>(p.server->executor());
        auto set = new_lane_set(table, 7, LaneReads::all());
        TaskSet tasks(p.server->executor());
        // Session 7 is fixed for the whole connection, and the items it delivers are flagged as
        // direct, unlike those of the router.
        tasks.spawn(run_lanes(std::make_shared<QuicLaneConnection>(pair.server), clock, 7, set.senders(), std::nullopt));

        // The foreign lane is opened first, so it has every chance to show up in the receiver
        // before the session's own lane does.
        auto foreign = co_await open_lane(*client, *clock, 8, LaneKind::control);
        CO_ASSERT(foreign.has_value());
        auto own = co_await open_lane(*client, *clock, 7, LaneKind::control);
        CO_ASSERT(own.has_value());
        co_await send_frame(**own, "mine");
        auto arrived = co_await next_item(set.control);
        CO_ASSERT(arrived.has_value());
        EXPECT_TRUE(arrived->direct);
        EXPECT_EQ(co_await read_frame(*arrived->stream, 4), "mine");
        EXPECT_FALSE(set.control.try_receive().has_value());

        // The refusal reaches the sender as a stop of its stream.
        bool refused = false;
        // A refusal needs time to travel back, and the sender notices it only when a write fails.
        // One byte is therefore written every 10 ms until that happens.
        for (int i = 0; i < 200 && !refused; ++i) {
            const std::uint8_t byte = 0;
            refused = !(co_await (*foreign)->write_all(std::span(&byte, 1))).has_value();
            if (!refused) co_await sleep_for(10ms);
        }
        EXPECT_TRUE(refused);

        // The datagram for session 8 goes out first, so taking session 7's from the head of the
        // queue shows that the other was not put before it.
        CO_ASSERT(pair.client->send_datagram(session_datagram(8, 1)).has_value());
        CO_ASSERT(pair.client->send_datagram(session_datagram(7, 1)).has_value());
        auto control = co_await next_item(set.control_datagrams);
        CO_ASSERT(control.has_value());
        EXPECT_EQ(control->datagram, session_datagram(7, 1));
        EXPECT_TRUE(control->direct);
        EXPECT_FALSE(set.control_datagrams.try_receive().has_value());
    });
}

// A host reads no video from its controller: such lanes are refused as they arrive, so
// however many a peer opens they give their stream credit back, and another session on
// the same connection can still open its lanes and be heard.
TEST_F(QuicLanes, RefusedLanesGiveTheirStreamCreditBack) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto pair = co_await connect_pair(p);
        auto client = std::make_shared<QuicLaneConnection>(pair.client);
        auto [table, task] =
            spawn_lane_router(p.server->executor(), std::make_shared<QuicLaneConnection>(pair.server), clock);
        // Neither set reads video, but both take control lanes. Session 2 stands for the other
        // user of the same connection.
        auto host = new_lane_set(table, 1, LaneReads::host());
        auto other = new_lane_set(table, 2, LaneReads::host());
        for (int i = 0; i < 1100; ++i) {
            auto video = co_await open_lane(*client, *clock, 1, video_lane(static_cast<std::uint8_t>(i % 4)));
            // The failure is recorded first, with the number of the lane and the error, because
            // the assertion after it ends the coroutine.
            if (!video) ADD_FAILURE() << "open " << i + 1 << " failed: " << video.error().text();
            CO_ASSERT(video.has_value());
            co_await send_frame(**video, "unread frame");
        }
        // This open uses the same stream credit as the refused lanes, so it works only if they
        // gave theirs back.
        auto control = co_await open_lane(*client, *clock, 2, LaneKind::control);
        CO_ASSERT(control.has_value());
        co_await send_frame(**control, "still heard");
        auto arrived = co_await next_item(other.control);
        CO_ASSERT(arrived.has_value());
        EXPECT_EQ(co_await read_frame(*arrived->stream, 11), "still heard");
        for (auto& video : host.video) EXPECT_FALSE(video.try_receive().has_value());
        task.abort();
    });
}

}  // namespace
}  // namespace tovrick::link::test
