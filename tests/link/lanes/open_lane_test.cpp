/*
 * Checks both ends of the lane header, eight bytes of session id and one of lane number. open_lane
 * opens a stream, gives it its priority and writes the header; read_lane_header takes the header
 * off an incoming stream and tells which session and lane it belongs to. Time comes from a
 * ManualClock and coroutines move on only inside io.poll(), so every step of the clock needs a
 * poll after it before results are checked.
 */
#include "link/lanes/open_lane.hpp"

#include <gtest/gtest.h>

#include "lane_fakes.hpp"

namespace tovrick::link {
namespace {

using namespace std::chrono_literals;
using testing::FakeConnection;
using testing::ManualClock;
using testing::RecvState;
using Bytes = std::vector<std::uint8_t>;

struct OpenLane : ::testing::Test {
    boost::asio::io_context io;
    // poll() would stop a context that ran out of work; the tests poll it again and again.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    ManualClock clock;
    FakeConnection conn;

    auto open(std::uint64_t id, LaneKind kind) { return testing::start(io, open_lane(conn, clock, id, kind)); }

    // Still pending 1 ms before the 5 s deadline, done at it.
    template <class Pending>
    void cross_deadline(const Pending& result) {
        // The first poll lets the operation reach its wait, so that its deadline counts from the
        // clock's present time. Then 4999 ms must not be enough and 4999 + 1 = 5000 ms must be.
        io.poll();
        clock.advance(4999ms);
        io.poll();
        EXPECT_FALSE(result->has_value());
        clock.advance(1ms);
        io.poll();
        // A fatal failure only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // before they read the result.
        ASSERT_TRUE(result->has_value());
    }
};

TEST_F(OpenLane, HeadsEachLaneWithItsNumberAndOpensItWithItsPriority) {
    struct Case {
        LaneKind kind;
        std::uint8_t number;
        std::int32_t priority;
    };
    // Video lanes are numbered from 2, so video_lane(3) is 5 and the file lane follows at 6.
    // Control has the highest priority and file the lowest.
    const Case cases[] = {{LaneKind::control, 0, 10}, {LaneKind::bulk, 1, 1},  {video_lane(0), 2, 1},
                          {video_lane(3), 5, 1},   {LaneKind::file, 6, 0}};
    const std::uint64_t id = 0x1122334455667788;
    for (const auto& c : cases) {
        auto result = open(id, c.kind);
        io.poll();
        ASSERT_TRUE(result->has_value() && result->value().has_value()) << int(c.number);
        const auto& sent = *conn.opened.back();
        // The id goes out lowest byte first: 0x1122334455667788 starts with 0x88 and ends with
        // 0x11, followed by the lane number.
        EXPECT_EQ(sent.written, (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, c.number}));
        EXPECT_EQ(sent.priority, c.priority);
        EXPECT_FALSE(sent.reset_code);
    }
}

TEST_F(OpenLane, RefusesAFifthVideoStreamWithoutOpeningAnything) {
    // Video streams are numbered 0 to 3. Number 4 would come out as lane 2 + 4 = 6, which is the
    // file lane, so it has to be refused before a stream is opened.
    auto result = open(1, video_lane(4));
    io.poll();
    ASSERT_TRUE(result->has_value());
    ASSERT_FALSE(result->value().has_value());
    EXPECT_EQ(result->value().error().text(), "Bug: no such video stream");
    EXPECT_TRUE(conn.opened.empty());
}

TEST_F(OpenLane, GivesUpAnOpenAfterFiveSeconds) {
    conn.open_stalls = true;
    auto result = open(1, LaneKind::control);
    ASSERT_NO_FATAL_FAILURE(cross_deadline(result));
    EXPECT_EQ(result->value().error().text(), "timed out opening a session lane");
}

TEST_F(OpenLane, FailsWithTheConnectionsErrorWhenTheOpenFails) {
    conn.open_error = Error{"connection dropped"};
    auto result = open(1, LaneKind::bulk);
    io.poll();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(result->value().error().text(), "connection dropped");
}

TEST_F(OpenLane, ResetsTheStreamWhenTheHeaderCannotBeWritten) {
    // What is set on next_send applies to the stream that the following open gets. Here the open
    // succeeds and the header write hangs.
    conn.next_send.stall = true;
    auto stalled = open(1, video_lane(1));
    ASSERT_NO_FATAL_FAILURE(cross_deadline(stalled));
    EXPECT_EQ(stalled->value().error().text(), "timed out writing a session header");
    // By now the stream exists, so giving up has to reset it, with code 0, and not just return the
    // error.
    EXPECT_EQ(conn.opened.back()->reset_code, 0u);

    conn.next_send.stall = false;
    // The clock isn't moved in this half, so the error can only come from the write and not from
    // the deadline.
    conn.next_send.write_error = Error{"the peer stopped the stream with code 7"};
    auto failed = open(1, video_lane(1));
    io.poll();
    ASSERT_TRUE(failed->has_value());
    EXPECT_EQ(failed->value().error().text(), "the peer stopped the stream with code 7");
    EXPECT_EQ(conn.opened.back()->reset_code, 0u);
}

TEST_F(OpenLane, FailsWhenTheStreamRefusesItsPriority) {
    conn.next_send.closed = true;
    auto result = open(1, LaneKind::control);
    io.poll();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(result->value().error().text(), "closed stream");
    // Nothing was written, which shows that the priority is set before the header goes out.
    EXPECT_TRUE(conn.opened.back()->written.empty());
}

struct ReadHeader : ::testing::Test {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    ManualClock clock;

    // Starts reading a header from a stream that holds the given bytes, and returns its state for
    // sending more. In the result the outer optional says that the read has finished; an empty
    // inner one says that the stream was given up.
    std::pair<std::shared_ptr<RecvState>, std::shared_ptr<std::optional<std::optional<LaneArrival>>>> read(Bytes first) {
        auto state = std::make_shared<RecvState>();
        state->data.assign(first.begin(), first.end());
        auto result =
            testing::start(io, read_lane_header(std::make_unique<testing::FakeRecvStream>(state), clock));
        io.poll();
        return {state, result};
    }
};

TEST_F(ReadHeader, NamesTheSessionAndTheLaneAndLeavesTheRestUnread) {
    struct Case {
        std::uint8_t number;
        LaneKind kind;
    };
    const Case cases[] = {{0, LaneKind::control}, {1, LaneKind::bulk}, {2, video_lane(0)},
                          {5, video_lane(3)},  {6, LaneKind::file}};
    for (const auto& c : cases) {
        auto bytes = testing::header_bytes(0x0102030405060708, c.number);
        // A byte of the lane's own data behind the header. It must still be in the stream
        // afterwards, since whoever reads the lane next needs it.
        bytes.push_back(0x42);
        auto [state, result] = read(bytes);
        ASSERT_TRUE(result->has_value() && result->value().has_value()) << int(c.number);
        EXPECT_EQ(result->value()->id, 0x0102030405060708u);
        EXPECT_EQ(result->value()->kind, c.kind);
        EXPECT_TRUE(state->stops.empty());
        EXPECT_EQ(state->data, std::deque<std::uint8_t>{0x42});
    }
}

TEST_F(ReadHeader, StopsAStreamNamingNoLane) {
    // Lane numbers run from 0 to 6, so 7 is the first that names none.
    auto [state, result] = read(testing::header_bytes(9, 7));
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE(result->value().has_value());
    EXPECT_EQ(state->stops, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(state->released);
}

TEST_F(ReadHeader, AcceptsAHeaderCompleteWithinFiveSecondsAndCutsOneThatIsNot) {
    const auto header = testing::header_bytes(3, 1);
    // Both reads start at the same clock time, one with 4 of the 9 bytes and the other with 8. The
    // remaining 5 bytes reach the slow one at 4.9 s, just in time.
    auto [slow, slow_result] = read(Bytes(header.begin(), header.begin() + 4));
    auto [late, late_result] = read(Bytes(header.begin(), header.begin() + 8));
    clock.advance(4900ms);
    slow->send(Bytes(header.begin() + 4, header.end()));
    io.poll();
    ASSERT_TRUE(slow_result->has_value());
    ASSERT_TRUE(slow_result->value().has_value());
    EXPECT_EQ(slow_result->value()->kind, LaneKind::bulk);
    EXPECT_FALSE(late_result->has_value());

    // 4900 + 100 = 5000 ms after the start: the deadline covers the header as a whole, and having
    // 8 of 9 bytes doesn't help.
    clock.advance(100ms);
    io.poll();
    ASSERT_TRUE(late_result->has_value());
    EXPECT_FALSE(late_result->value().has_value());
    EXPECT_EQ(late->stops, std::vector<std::uint32_t>{0});
}

TEST_F(ReadHeader, StopsAStreamThatEndsOrFailsBeforeItsHeader) {
    auto [state, result] = read(Bytes{1, 2, 3});
    // Set before the empty send, so that the read finds the stream ended when it resumes, with
    // only 3 of 9 bytes there.
    state->ended = true;
    state->send({});
    io.poll();
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE(result->value().has_value());
    EXPECT_TRUE(state->released);
}

}  // namespace
}  // namespace tovrick::link
