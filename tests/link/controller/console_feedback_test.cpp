#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "engine_fixture.hpp"
#include "link/controller/console_feedback.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

struct ConsoleFeedbackTest : EngineFixture {
    std::vector<AckDatagram> sent;
    Session session;

    void SetUp() override {
        start();
        session = add_session();
        session.handle.acks->attach(clock, [this](const AckDatagram& ack) { sent.push_back(ack); });
    }
    void received(std::uint8_t stream, std::initializer_list<std::uint32_t> seqs) {
        const std::lock_guard lock(session.handle.received->mutex);
        for (const auto seq : seqs) session.handle.received->streams[stream].unacked.emplace_back(seq, 1000 + seq);
    }
    std::vector<std::uint32_t> unacked(std::uint8_t stream) {
        std::vector<std::uint32_t> out;
        for (const auto& [seq, stamp] : session.handle.received->streams[stream].unacked) out.push_back(seq);
        return out;
    }
    CommandResult ack(std::uint8_t stream, std::uint32_t seq) {
        return ack_video_frame(*engine->state(), session.sid, stream, seq);
    }
};

TEST_F(ConsoleFeedbackTest, AckTrimsTheStreamAndSendsOnce) {
    trace::Capture capture;
    received(0, {10, 11, 12});
    ASSERT_TRUE(ack(0, 11));
    EXPECT_EQ(unacked(0), (std::vector<std::uint32_t>{12}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (AckDatagram{11, 1011, 0}));
    EXPECT_TRUE(resends_pending(*session.handle.acks));

    ASSERT_TRUE(ack(0, 11));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(capture.with_message("ignoring an acknowledgement for an unknown frame").size(), 1u);
}

TEST_F(ConsoleFeedbackTest, AckAcrossTheWrapRemovesBoth) {
    received(1, {4294967295u, 0});
    ASSERT_TRUE(ack(1, 0));
    EXPECT_TRUE(unacked(1).empty());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (AckDatagram{0, 1000, 1}));
}

TEST_F(ConsoleFeedbackTest, AnOlderFrameIsTrimmedButNotSent) {
    received(2, {50});
    ASSERT_TRUE(ack(2, 50));
    received(2, {7, 8});  // the stream's numbers started again
    ASSERT_TRUE(ack(2, 7));
    EXPECT_EQ(unacked(2), (std::vector<std::uint32_t>{8}));
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ConsoleFeedbackTest, UnknownStreamIsOkAndUnknownSessionIsNot) {
    trace::Capture capture;
    EXPECT_TRUE(ack(7, 1));
    EXPECT_EQ(capture.with_message("ignoring an acknowledgement for an unknown frame").size(), 1u);
    const auto missing = ack_video_frame(*engine->state(), session.sid + 1, 0, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ProblemKind::NoSession);
    EXPECT_TRUE(sent.empty());
}

TEST_F(ConsoleFeedbackTest, ResendsComeEvery30MsThreeTimes) {
    received(0, {5});
    ASSERT_TRUE(ack(0, 5));
    const auto t = clock->now();
    EXPECT_TRUE(take_due_resends(*session.handle.acks, t + 29ms).empty());
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(take_due_resends(*session.handle.acks, t + i * 30ms).size(), 1u) << i;
    EXPECT_FALSE(resends_pending(*session.handle.acks));
    EXPECT_TRUE(take_due_resends(*session.handle.acks, t + 1s).empty());
    EXPECT_EQ(current_acks(*session.handle.acks), (std::vector<AckDatagram>{{5, 1005, 0}}));
}

std::vector<std::uint8_t> mic_packet(std::size_t len, std::uint8_t kind = 3, std::uint8_t header = 24) {
    std::vector<std::uint8_t> packet(len, 0x11);
    if (len > 0) packet[0] = kind;
    if (len > 3) packet[3] = header;
    return packet;
}

TEST_F(ConsoleFeedbackTest, MicPacketsAreCheckedAndQueued) {
    trace::Capture capture;
    const auto push = [&](const std::vector<std::uint8_t>& p) {
        return push_mic_packet(*engine->state(), session.sid, p);
    };
    ASSERT_TRUE(push(mic_packet(100)));
    EXPECT_EQ(session.handle.mic->size(), 0u);  // the microphone is still off
    EXPECT_TRUE(capture.events().empty());

    session.handle.mic_forwarding->store(true);
    const std::vector<std::uint8_t> malformed[] = {mic_packet(964), mic_packet(100, 3, 23), mic_packet(100, 1),
                                                   mic_packet(3), mic_packet(30, 3, 31)};
    for (const auto& p : malformed) EXPECT_TRUE(push(p));
    EXPECT_EQ(capture.with_message("ignoring a malformed microphone packet").size(), std::size(malformed));
    EXPECT_EQ(session.handle.mic->size(), 0u);

    ASSERT_TRUE(push(mic_packet(963)));
    ASSERT_TRUE(push(mic_packet(24)));
    EXPECT_EQ(session.handle.mic->size(), 2u);
    EXPECT_EQ(session.handle.mic->try_pop()->size(), 963u);
}

TEST_F(ConsoleFeedbackTest, SeventeenthMicPacketIsDropped) {
    trace::Capture capture;
    session.handle.mic_forwarding->store(true);
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(push_mic_packet(*engine->state(), session.sid, mic_packet(40)));
    EXPECT_EQ(session.handle.mic->size(), kMicSlots);
    EXPECT_EQ(capture.with_message("the microphone queue is full, dropping a packet").size(), 1u);
    EXPECT_FALSE(push_mic_packet(*engine->state(), session.sid + 1, mic_packet(40)));
}

}  // namespace
}  // namespace tovrick::link::test
