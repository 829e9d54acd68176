/*
 * Checks how the lane table brings incoming streams and datagrams to the session they name. A
 * stream of a registered session goes into the channel of its lane; one of an unknown session is
 * parked until that session registers, or until number or age pushes it out. The tests hand in
 * each arrival time themselves, so none of them waits. The table takes the fake stream, while the
 * test keeps its RecvState and reads from it whether the stream was stopped or released.
 */
#include "link/lanes/lane_table.hpp"

#include <gtest/gtest.h>

#include "lane_fakes.hpp"

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;
using testing::RecvState;
using Bytes = std::vector<std::uint8_t>;

struct Table : ::testing::Test {
    // Declared first because the work guard and the table are built from it; members are destroyed
    // in reverse order, so it also outlives them.
    boost::asio::io_context io;
    // poll() would stop a context that ran out of work; the tests poll it again and again.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    std::shared_ptr<LaneTable> table = std::make_shared<LaneTable>(io.get_executor());
    Clock::time_point t0 = Clock::time_point{} + 1h;

    std::shared_ptr<RecvState> deliver(std::uint64_t id, LaneKind kind, Clock::time_point at) {
        auto state = std::make_shared<RecvState>();
        // The table gets the stream itself and the caller only its state, which stays readable
        // after the table has destroyed the stream.
        table->deliver_stream(id, kind, std::make_unique<testing::FakeRecvStream>(state), at);
        return state;
    }
    // Tells the streams apart by a byte each carries past its header.
    std::shared_ptr<RecvState> deliver_marked(std::uint64_t id, LaneKind kind, Clock::time_point at,
                                              std::uint8_t mark) {
        auto state = deliver(id, kind, at);
        // The mark goes in after the delivery. That works because the stream shares this state,
        // and these tests read a marked stream only later, in mark_of.
        state->data.push_back(mark);
        return state;
    }
};

std::uint8_t mark_of(const LaneStream& item) {
    std::uint8_t byte = 0;
    // A context of its own lets run() return once the read is done; the fixture's context is kept
    // alive by its work guard, so run() on it would not return. The byte must already be there.
    boost::asio::io_context io;
    auto read = testing::start(io, item.stream->read_some(std::span(&byte, 1)));
    io.run();
    return byte;
}

TEST_F(Table, RoutesARegisteredSessionsStreamsToTheirLanes) {
    auto set = new_lane_set(table, 5, LaneReads::all());
    const LaneKind kinds[] = {LaneKind::control, LaneKind::bulk, video_lane(0), video_lane(3),
                              LaneKind::file};
    for (std::uint8_t i = 0; i < 5; ++i) deliver_marked(5, kinds[i], t0, i);
    // Listed in the same order as kinds, so index i names both the lane and the mark expected in
    // it.
    ChannelReceiver<LaneStream>* receivers[] = {&set.control, &set.bulk, &set.video[0], &set.video[3], &set.file};
    for (std::uint8_t i = 0; i < 5; ++i) {
        auto item = receivers[i]->try_receive();
        ASSERT_TRUE(item.has_value()) << int(i);
        EXPECT_FALSE(item->direct);
        EXPECT_EQ(mark_of(*item), i);
    }
    EXPECT_FALSE(set.video[1].try_receive().has_value());
    EXPECT_EQ(table->pending_count(), 0u);
}

// A host never reads video from its controller: such a stream is stopped when it is
// routed, whether it arrives after the registration or was parked before it.
TEST_F(Table, AStreamForALaneTheSessionDoesNotReadIsStoppedAtOnce) {
    // Nobody is registered yet, so this stream waits. It is stopped by the registration below,
    // whereas the late one is stopped inside its own delivery.
    const auto parked = deliver(5, video_lane(1), t0);
    auto set = new_lane_set(table, 5, LaneReads::host());
    const auto late = deliver(5, video_lane(0), t0);
    for (const auto& state : {parked, late}) {
        EXPECT_EQ(state->stops, (std::vector<std::uint32_t>{0}));
        EXPECT_TRUE(state->released);
    }
    const LaneKind read[] = {LaneKind::control, LaneKind::bulk, LaneKind::file};
    // The lanes a host does read are delivered as usual, which shows that the refusal goes by lane
    // and not by session.
    for (const auto kind : read) EXPECT_TRUE(deliver(5, kind, t0)->stops.empty());
    EXPECT_TRUE(set.control.try_receive() && set.bulk.try_receive() && set.file.try_receive());
    EXPECT_FALSE(set.video[0].try_receive());
}

TEST_F(Table, HandsAParkedStreamToTheSessionThatRegistersLaterKeepingTheOthersInOrder) {
    // The tens of each mark give the session, the units its order there. Session 1 has the first
    // and third places in the queue, so taking its streams out must leave those of 2 and 3 intact.
    deliver_marked(1, LaneKind::control, t0, 10);
    deliver_marked(2, LaneKind::bulk, t0 + 1s, 20);
    deliver_marked(1, video_lane(2), t0 + 1s, 11);
    deliver_marked(3, LaneKind::bulk, t0 + 2s, 30);
    EXPECT_EQ(table->pending_count(), 4u);

    auto one = new_lane_set(table, 1, LaneReads::all());  // 3 s after the first header
    EXPECT_EQ(table->pending_count(), 2u);
    auto control = one.control.try_receive();
    ASSERT_TRUE(control.has_value());
    EXPECT_FALSE(control->direct);
    EXPECT_EQ(mark_of(*control), 10);
    EXPECT_EQ(mark_of(*one.video[2].try_receive()), 11);

    // Registered in the opposite order to the arrivals: each set must get the stream with its own
    // number, not simply the oldest one waiting.
    auto three = new_lane_set(table, 3, LaneReads::all());
    auto two = new_lane_set(table, 2, LaneReads::all());
    EXPECT_EQ(mark_of(*two.bulk.try_receive()), 20);
    EXPECT_EQ(mark_of(*three.bulk.try_receive()), 30);
    EXPECT_EQ(table->pending_count(), 0u);
}

TEST_F(Table, ParkingASeventeenthStreamStopsTheOldest) {
    std::vector<std::shared_ptr<RecvState>> parked;
    // The sixteen arrive between t0 and t0 + 1.5 s and the next one at t0 + 2 s. All are far
    // younger than 10 s, so only the limit on their number can stop one.
    for (int i = 0; i < 16; ++i) parked.push_back(deliver(100 + i, LaneKind::bulk, t0 + i * 100ms));
    EXPECT_EQ(table->pending_count(), 16u);
    for (const auto& p : parked) EXPECT_TRUE(p->stops.empty());

    auto seventeenth = deliver(200, LaneKind::bulk, t0 + 2s);
    EXPECT_EQ(table->pending_count(), 16u);
    // The newcomer is kept and the longest waiting stream makes room, so the count stays at 16.
    EXPECT_EQ(parked[0]->stops, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(parked[0]->released);
    EXPECT_TRUE(parked[1]->stops.empty());
    EXPECT_TRUE(seventeenth->stops.empty());
}

TEST_F(Table, AgesParkedStreamsOutOnlyWhenAnotherIsParked) {
    auto old = deliver(1, LaneKind::control, t0);
    auto exactly_ten = deliver(2, LaneKind::control, t0 + 500ms);
    // 10.5 s later nothing has happened yet: nothing runs on a timer.
    EXPECT_TRUE(old->stops.empty());
    // This arrival sets off the sweep. By its time the first stream is 10.5 s old and is stopped,
    // while the second is 10500 - 500 = 10000 ms old and stays, so two are left with the new one.
    deliver(3, LaneKind::control, t0 + 10500ms);
    EXPECT_EQ(old->stops, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(exactly_ten->stops.empty()) << "exactly 10 s still counts as young";
    EXPECT_EQ(table->pending_count(), 2u);
}

TEST_F(Table, ANewerRegistrationTakesTheSessionOver) {
    auto first = new_lane_set(table, 7, LaneReads::all());
    auto second = new_lane_set(table, 7, LaneReads::all());
    // The first set is still alive here, so both receivers exist and only the table's choice
    // decides which one gets the stream.
    deliver(7, LaneKind::control, t0);
    table->deliver_datagram(testing::datagram_bytes(7, 1));
    EXPECT_TRUE(second.control.try_receive().has_value());
    EXPECT_TRUE(second.control_datagrams.try_receive().has_value());
    EXPECT_FALSE(first.control.try_receive().has_value());
    EXPECT_FALSE(first.control_datagrams.try_receive().has_value());

    // Releasing the older set leaves the newer registration in place.
    { auto gone = std::move(first); }
    // If releasing the first set had removed session 7 by number alone, this stream would be
    // parked: the receive would find nothing and the count would be 1.
    deliver(7, LaneKind::bulk, t0);
    EXPECT_TRUE(second.bulk.try_receive().has_value());
    EXPECT_EQ(table->pending_count(), 0u);
}

TEST_F(Table, ReleasingASetUnregistersItsSession) {
    { auto set = new_lane_set(table, 4, LaneReads::all()); }
    // With its set gone the session counts as unknown again, so the stream is parked and not
    // stopped.
    auto late = deliver(4, LaneKind::control, t0);
    EXPECT_EQ(table->pending_count(), 1u);
    EXPECT_TRUE(late->stops.empty());

    auto set = new_lane_set(table, 4, LaneReads::all());
    // The set is still alive, so the table has to forget the session on this call alone. The
    // second call finds nothing registered and must change nothing.
    unregister_lane(*table, 4);
    unregister_lane(*table, 4);
    EXPECT_EQ(table->pending_count(), 0u) << "the parked stream went to the new set";
    deliver(4, LaneKind::bulk, t0);
    EXPECT_EQ(table->pending_count(), 1u);
}

TEST_F(Table, StopsAStreamWhoseLaneHasNoReaderAnyMore) {
    auto set = new_lane_set(table, 8, LaneReads::all());
    { auto reader = std::move(set.file); }
    // The session is still registered and only the receiver of this lane has been destroyed.
    // Parking would be wrong, since no later registration is being waited for, so the stream is
    // stopped.
    auto orphan = deliver(8, LaneKind::file, t0);
    EXPECT_EQ(orphan->stops, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(orphan->released);
}

TEST_F(Table, ChannelsEndOnlyWhenTheLastCopyOfTheSendersIsGone) {
    // Both live outside the block, so the set can go first and the senders later, each at a chosen
    // moment.
    auto reader = std::optional<ChannelReceiver<LaneStream>>();
    auto senders = std::optional<LaneSenders>();
    {
        auto set = new_lane_set(table, 9, LaneReads::all());
        reader.emplace(std::move(set.bulk));
        senders.emplace(set.senders());
    }
    // The result is nested: the outer optional is filled once receive() has finished, and an empty
    // inner one means that the channel has ended.
    auto next = testing::start(io, reader->receive());
    io.poll();
    EXPECT_FALSE(next->has_value()) << "a copy of the senders still feeds the lane";
    senders.reset();
    io.poll();
    ASSERT_TRUE(next->has_value());
    EXPECT_FALSE(next->value().has_value());
}

TEST_F(Table, DispatchesDatagramsByKindWithinTheirChannelLimits) {
    auto set = new_lane_set(table, 6, LaneReads::all());
    const auto& senders = set.senders();
    // Both loops send more than a channel holds: 16 of 20 audio datagrams and 64 of 70 control
    // datagrams arrive, and the rest are dropped without blocking the sender.
    for (int i = 0; i < 20; ++i) dispatch_datagram(senders, testing::datagram_bytes(6, 0), false);
    for (int i = 0; i < 70; ++i) dispatch_datagram(senders, testing::datagram_bytes(6, 1), i % 2 == 0);
    dispatch_datagram(senders, testing::datagram_bytes(6, 2), false);
    auto eight = testing::header_bytes(6, 1);
    // Without its last byte the header still has the whole session id but no kind. Like kind 2
    // above, it must reach neither channel.
    eight.pop_back();
    dispatch_datagram(senders, eight, false);

    std::size_t audio = 0, control = 0;
    while (auto d = set.audio_datagrams.try_receive()) {
        EXPECT_EQ(*d, testing::datagram_bytes(6, 0));
        ++audio;
    }
    while (auto d = set.control_datagrams.try_receive()) {
        EXPECT_EQ(d->datagram, testing::datagram_bytes(6, 1));
        // The flag was sent as true, false, true and so on, so it has to alternate in the same way
        // on receipt.
        EXPECT_EQ(d->direct, control % 2 == 0);
        ++control;
    }
    EXPECT_EQ(audio, 16u);
    EXPECT_EQ(control, 64u);
}

TEST_F(Table, DropsDatagramsOfUnknownSessions) {
    auto set = new_lane_set(table, 6, LaneReads::all());
    // Unlike a stream, a datagram of an unknown session isn't kept. The one for session 6 shows
    // that delivery itself works.
    table->deliver_datagram(testing::datagram_bytes(60, 1));
    table->deliver_datagram(testing::datagram_bytes(6, 0));
    EXPECT_FALSE(set.control_datagrams.try_receive().has_value());
    EXPECT_TRUE(set.audio_datagrams.try_receive().has_value());
}

TEST_F(Table, ALaneHoldsABoundedNumberOfUntakenStreams) {
    auto set = new_lane_set(table, 9, LaneReads::all());
    std::vector<std::shared_ptr<RecvState>> sent;
    // The loop runs to <=, so it sends one stream more than the lane has places. Here the newest
    // stream loses, unlike parking, where the oldest does.
    for (std::size_t i = 0; i <= kLaneStreamPlaces; ++i) sent.push_back(deliver(9, LaneKind::control, t0));
    for (std::size_t i = 0; i < kLaneStreamPlaces; ++i) EXPECT_TRUE(sent[i]->stops.empty()) << i;
    EXPECT_EQ(sent.back()->stops, std::vector<std::uint32_t>{0});
    // Taking one makes room for the next; the other lanes are untouched by the count.
    ASSERT_TRUE(set.control.try_receive().has_value());
    EXPECT_TRUE(deliver(9, LaneKind::control, t0)->stops.empty());
    EXPECT_TRUE(deliver(9, LaneKind::bulk, t0)->stops.empty());
}

}  // namespace
}  // namespace tovrick::link
