#include <gtest/gtest.h>

#include <functional>

#include "../lanes/lane_fakes.hpp"
#include "base/trace_capture.hpp"
#include "direct_pair.hpp"
#include "link/glue/lane_path_stream.hpp"
#include "link/merge/path_merge.hpp"
#include "link/net/server_addr.hpp"

namespace tovrick::link::direct_test {
namespace {

using testing::ManualClock;

std::string field(const trace::CapturedEvent& e, std::string_view name) {
    const auto* value = e.field(name);
    return value ? *value : "";
}

// The direct copies come in on the control lane the controller opened.
asio::awaitable<void> forward_lane(LaneSet* lanes, std::shared_ptr<PathArrivals> arrivals) {
    while (auto lane = co_await lanes->control.receive()) arrivals->try_push(path_arrival(std::move(*lane)));
}

asio::awaitable<void> collect(std::shared_ptr<PathMerge> merge, std::shared_ptr<std::vector<Delivered>> out) {
    for (;;) {
        auto item = co_await merge->merge_paths();
        if (!item || !*item) co_return;
        if (auto* d = std::get_if<Delivered>(&**item)) out->push_back(std::move(*d));
    }
}

// Real sockets and QUIC on loopback, the tasks' rounds and deadlines on virtual time.
struct DirectRounds : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DirectPair pair{clock};
    trace::Capture capture{trace::Level::debug};

    bool drive(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = 20ms) {
        return testing::drive_virtual(pair.io, *clock, done, limit, step);
    }
    // Keeps going for `span` of virtual time; false when `broken` held at some point.
    bool hold(const std::function<bool()>& broken, std::chrono::milliseconds span,
              std::chrono::milliseconds step = 20ms) {
        return !drive(broken, span, step);
    }

    std::size_t count(std::string_view message) const { return capture.with_message(message).size(); }
    bool media_direct() const { return pair.host.paths->media().get() != nullptr; }
    bool controller_media_direct() const { return pair.controller.paths->media().get() != nullptr; }
    auto switches() const { return capture.with_message("video and audio switch paths"); }
};

TEST_F(DirectRounds, OfferAnswerConnectionAndMediaOnTheDirectPath) {
    pair.start_sessions();
    ASSERT_TRUE(drive([&] { return media_direct(); }, 8000ms));

    ASSERT_EQ(pair.offers_sent.size(), 1u);
    ASSERT_EQ(pair.answers_sent.size(), 1u);
    const auto& answer = pair.answers_sent[0];
    EXPECT_EQ(answer.round, 1u);
    EXPECT_TRUE(answer.punch_token.has_value());
    ASSERT_EQ(answer.addrs.size(), 1u);
    EXPECT_EQ(endpoint_of(answer.addrs[0]), pair.controller.endpoint->local_endpoint());
    EXPECT_EQ(count("direct connection established, media path not yet selected"), 2u);

    // The host installs media on the relay first, then moves it at the first qualification.
    EXPECT_EQ(pair.announced, (std::vector<bool>{false, true}));
    EXPECT_TRUE(controller_media_direct());
    const auto moved = switches();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(field(moved[0], "to"), "Direct");
    EXPECT_EQ(field(moved[0], "lost"), "false");
    ASSERT_NE(pair.host.direct(), nullptr);
    ASSERT_NE(pair.controller.direct(), nullptr);
    EXPECT_EQ(pair.host.direct()->remote_address(), pair.controller.endpoint->local_endpoint());
}

// Control frames the controller's writer mirrors reach the host's control merge over
// both paths; each is delivered once, from whichever path brought it first.
TEST_F(DirectRounds, MirroredControlFramesAreDeliveredOnce) {
    pair.start_sessions();
    ASSERT_TRUE(drive([&] { return pair.controller.direct() != nullptr && pair.host.direct() != nullptr; }, 8000ms));

    auto relay = std::make_shared<testing::RecvState>();
    auto arrivals = std::make_shared<PathArrivals>(pair.host.endpoint->executor());
    arrivals->try_push(PathArrival{
        std::make_unique<LanePathStream>(std::make_unique<testing::FakeRecvStream>(relay)), false});
    auto merge = std::make_shared<PathMerge>(
        pair.host.endpoint->executor(), MergeLane{},
        std::make_unique<SecureOpener>(std::make_shared<link::Opener>(key_of(7), ReplayMode::Strict)), arrivals);
    auto delivered = std::make_shared<std::vector<Delivered>>();
    pair.host.tasks.spawn(forward_lane(&pair.host.lanes, arrivals));
    pair.host.tasks.spawn(collect(merge, delivered));

    SecureSealer sealer(std::make_shared<link::Sealer>(key_of(7)));
    std::vector<Bytes> sealed;
    for (std::uint8_t i = 0; i < 4; ++i) {
        const Bytes frame{3, 0, 0, 0, i, i, i};
        sealed.push_back(*static_cast<FrameSealer&>(sealer).seal_frame(frame));
    }
    // Frames 0 to 2 go both ways, the direct copy first; frame 3 only on the relay.
    for (int i = 0; i < 3; ++i) pair.controller.paths->mirror_frame(std::make_shared<const Bytes>(sealed[i]));
    ASSERT_TRUE(drive([&] { return delivered->size() == 3; }, 2000ms, 1ms));
    for (int i = 0; i < 4; ++i) relay->send(sealed[i]);
    ASSERT_TRUE(drive([&] { return delivered->size() == 4; }, 2000ms, 1ms));
    EXPECT_TRUE(hold([&] { return delivered->size() > 4; }, 200ms));

    for (std::uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*delivered)[i].plaintext, (Bytes{i, i, i}));
        EXPECT_EQ((*delivered)[i].direct, i < 3) << int(i);
    }
}

TEST_F(DirectRounds, MediaWriterFailureFallsBackToTheRelayAndHoldsForFiveSeconds) {
    pair.start_sessions();
    ASSERT_TRUE(drive([&] { return media_direct(); }, 8000ms));

    // What the media writer does when the direct path stalls.
    auto& failures = pair.host.paths->direct_failures();
    pair.host.paths->set_media_path(false);
    failures.set(failures.get() + 1);
    ASSERT_TRUE(drive([&] { return pair.media_losses == 1; }, 1000ms));
    const auto lost_at = clock->now();
    const auto moved = switches();
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(field(moved[1], "to"), "Relay");
    EXPECT_EQ(field(moved[1], "lost"), "true");
    EXPECT_EQ(pair.announced.back(), false);
    EXPECT_FALSE(controller_media_direct());

    // Echoes keep coming on both paths, yet the direct path waits out the hold, then has to
    // qualify again for 2 s.
    EXPECT_TRUE(hold([&] { return media_direct(); }, 5000ms));
    ASSERT_TRUE(drive([&] { return media_direct(); }, 3000ms));
    EXPECT_GE(clock->now() - lost_at, 7000ms);
    EXPECT_TRUE(pair.announced.back());
    EXPECT_EQ(pair.media_losses, 1);
}

TEST_F(DirectRounds, ASilentDirectPathIsDroppedAtTheNextTick) {
    pair.start_sessions();
    ASSERT_TRUE(drive([&] { return media_direct(); }, 8000ms));
    // The controller stops answering probes on the direct connection only.
    pair.answer_direct_probes = false;
    ASSERT_TRUE(drive([&] { return !media_direct(); }, 3000ms));
    const auto moved = switches();
    EXPECT_EQ(field(moved.back(), "to"), "Relay");
    EXPECT_EQ(field(moved.back(), "lost"), "true");
    EXPECT_EQ(pair.media_losses, 1);
}

TEST_F(DirectRounds, AClosedDirectPathStartsANewRoundTwoSecondsLater) {
    pair.start_sessions();
    ASSERT_TRUE(drive([&] { return media_direct(); }, 8000ms));
    const auto first = pair.host.direct();

    pair.controller.direct()->close(0, "bye");
    ASSERT_TRUE(drive([&] { return pair.host.direct() == nullptr; }, 2000ms, 1ms));
    const auto closed_at = clock->now();
    EXPECT_FALSE(media_direct());
    EXPECT_EQ(pair.media_losses, 1);
    EXPECT_EQ(count("direct path closed: application closed (0): bye"), 1u);

    ASSERT_TRUE(drive([&] { return pair.offers_sent.size() == 2; }, 3000ms));
    EXPECT_EQ(pair.offers_sent[1].round, 2u);
    EXPECT_GE(pair.offers_sent[1].at - closed_at, 1900ms);
    EXPECT_LE(pair.offers_sent[1].at - closed_at, 2100ms);

    ASSERT_TRUE(drive([&] { return media_direct(); }, 8000ms));
    EXPECT_NE(pair.host.direct(), first);
}

// A newer offer replaces a working connection: the controller closes it and answers the
// new round.
TEST_F(DirectRounds, NewerOfferReplacesAWorkingConnection) {
    pair.start_sessions();
    ASSERT_TRUE(drive([&] { return pair.controller.direct() != nullptr; }, 8000ms));
    const auto working = pair.controller.direct();

    auto newer = pair.answers_sent.back();
    newer.round = 7;
    newer.addrs = {socket_addr_of(pair.host.endpoint->local_endpoint())};
    newer.cert = pair.hub->fingerprint();
    newer.punch_token.reset();
    pair.drop_answers = true;
    pair.offers->try_push(newer);
    ASSERT_TRUE(drive([&] { return pair.answers_sent.size() == 2; }, 1000ms, 1ms));
    EXPECT_EQ(pair.answers_sent[1].round, 7u);
    EXPECT_NE(pair.answers_sent[1].punch_token, pair.answers_sent[0].punch_token);
    EXPECT_NE(pair.controller.direct(), working);
    ASSERT_TRUE(working->close_record().has_value());
    EXPECT_EQ(working->close_record()->reason, "closed");
}

TEST_F(DirectRounds, ThreeFailedRoundsLeaveTheSessionOnTheRelay) {
    pair.drop_answers = true;
    pair.start_sessions();
    ASSERT_TRUE(drive([&] { return pair.offers_sent.size() == 1; }, 1000ms));
    // An answer of another round does not end the wait.
    auto stale = proto::DirectOffer{};
    stale.round = 5;
    pair.answers->try_push(stale);

    ASSERT_TRUE(drive([&] { return count("no direct path (symmetric NAT or a firewall?), staying on the relay") == 1; },
                      90000ms, 100ms));
    ASSERT_EQ(pair.offers_sent.size(), 3u);
    const auto first = pair.offers_sent[0].at;
    // 10 s for each answer; the retries 10 s and 30 s after the failures.
    EXPECT_NEAR(std::chrono::duration<double>(pair.offers_sent[1].at - first).count(), 20.0, 0.25);
    EXPECT_NEAR(std::chrono::duration<double>(pair.offers_sent[2].at - first).count(), 60.0, 0.25);
    EXPECT_EQ(count("no direct path this round"), 2u);
    EXPECT_EQ(pair.hub->waiting(), 0u);
    EXPECT_EQ(pair.host.paths->current_direct_path(), nullptr);
    EXPECT_TRUE(pair.announced.empty());

    // No round after that.
    EXPECT_TRUE(hold([&] { return pair.offers_sent.size() > 3; }, 60000ms, 500ms));
    EXPECT_EQ(pair.answers_sent.size(), 3u);
}

TEST_F(DirectRounds, AnOfferTheQueueRefusesEndsTheTask) {
    pair.refuse_host_messages = true;
    pair.start_sessions(false);
    EXPECT_TRUE(hold([&] { return pair.hub->waiting() != 0; }, 60000ms, 500ms));
    EXPECT_EQ(count("offering a direct path"), 1u);
    EXPECT_EQ(count("no direct path this round"), 0u);
}

// The controller's rounds against a host played by the test.
struct ControllerRounds : DirectRounds {
    // A UDP socket that takes everything and answers nothing.
    asio::ip::udp::socket sink{pair.io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};

    proto::DirectOffer offer(std::uint32_t round, std::vector<UdpEndpoint> addrs) {
        proto::DirectOffer o;
        o.round = round;
        o.addrs = socket_addrs_of(addrs);
        o.cert = pair.hub->fingerprint();
        return o;
    }
    void SetUp() override {
        pair.drop_answers = true;
        pair.controller.tasks.spawn(direct_controller_run(pair.controller_inputs()));
    }
};

TEST_F(ControllerRounds, OfferWithoutAUsableAddressFailsAfterTheAnswer) {
    // IPv6 from an IPv4 socket, port 0, unspecified.
    pair.offers->try_push(offer(1, {{asio::ip::make_address("::1"), 5}, {asio::ip::make_address("127.0.0.1"), 0},
                                    {asio::ip::make_address("0.0.0.0"), 9}}));
    ASSERT_TRUE(drive([&] { return count("no direct path this round: the host has no usable address") == 1; }, 100ms));
    ASSERT_EQ(pair.answers_sent.size(), 1u);
    EXPECT_EQ(pair.answers_sent[0].round, 1u);
}

TEST_F(ControllerRounds, SilentTargetsTimeOutAfterEightSeconds) {
    pair.offers->try_push(offer(1, {sink.local_endpoint()}));
    const auto start = clock->now();
    ASSERT_TRUE(drive([&] { return count("no direct path this round: timed out connecting the direct path") == 1; },
                      9000ms, 50ms));
    EXPECT_GE(clock->now() - start, 8000ms);
}

TEST_F(ControllerRounds, WrongHostCertificateFailsOneCandidateOnly) {
    // The real host endpoint answers, but with a certificate the offer does not name.
    auto wait = DirectHub::begin_direct_wait(pair.hub);
    auto o = offer(1, {pair.host.endpoint->local_endpoint(), sink.local_endpoint()});
    o.cert.fill(9);
    pair.offers->try_push(o);
    ASSERT_TRUE(drive([&] { return count("direct candidate failed: the direct peer isn't this session's host") == 1; },
                      2000ms, 5ms));
    EXPECT_EQ(count("no direct path this round: timed out connecting the direct path"), 0u);
    ASSERT_TRUE(drive([&] { return count("no direct path this round: timed out connecting the direct path") == 1; },
                      9000ms, 50ms));
}

// The host's probe from a new port of an address the offer named (a NAT that mapped it
// elsewhere) starts one more attempt, which wins the round.
TEST_F(ControllerRounds, AReportedPortStartsAnAttemptThatWins) {
    auto wait = DirectHub::begin_direct_wait(pair.hub);
    pair.offers->try_push(offer(1, {sink.local_endpoint()}));
    ASSERT_TRUE(drive([&] { return pair.answers_sent.size() == 1; }, 100ms));
    auto delivery = pair.hub->register_direct_session(pair.answers_sent[0].cert);
    EXPECT_TRUE(hold([&] { return pair.controller.direct() != nullptr; }, 5000ms, 50ms));

    pair.host.endpoint->socket()->send_punch_probe(pair.controller.endpoint->local_endpoint(),
                                                   pair.answers_sent[0].punch_token);
    ASSERT_TRUE(drive([&] { return pair.controller.direct() != nullptr; }, 2900ms, 5ms));
    const auto tried = capture.with_message("trying the observed direct peer port");
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(field(tried[0], "addr"), addr_text(pair.host.endpoint->local_endpoint()));
    EXPECT_EQ(pair.controller.direct()->remote_address(), pair.host.endpoint->local_endpoint());
    EXPECT_EQ(count("no direct path this round: timed out connecting the direct path"), 0u);
}

TEST_F(ControllerRounds, NewerOfferPreemptsAConnectingRound) {
    pair.offers->try_push(offer(1, {sink.local_endpoint()}));
    ASSERT_TRUE(drive([&] { return pair.answers_sent.size() == 1; }, 100ms));
    EXPECT_TRUE(hold([&] { return pair.answers_sent.size() > 1; }, 3000ms));
    pair.offers->try_push(offer(2, {sink.local_endpoint()}));
    ASSERT_TRUE(drive([&] { return pair.answers_sent.size() == 2; }, 100ms));
    EXPECT_EQ(pair.answers_sent[1].round, 2u);
    EXPECT_NE(pair.answers_sent[1].punch_token, pair.answers_sent[0].punch_token);

    // Only the second round runs out, 8 s after it began.
    ASSERT_TRUE(drive([&] { return count("no direct path this round: timed out connecting the direct path") == 1; },
                      9000ms, 50ms));
    EXPECT_TRUE(hold([&] { return count("no direct path this round: timed out connecting the direct path") > 1; },
                      5000ms, 50ms));
}

TEST_F(ControllerRounds, ClosingTheOfferChannelEndsTheTask) {
    pair.offers->try_push(offer(1, {sink.local_endpoint()}));
    ASSERT_TRUE(drive([&] { return pair.answers_sent.size() == 1; }, 100ms));
    pair.offers->close();
    EXPECT_TRUE(hold([&] { return count("no direct path this round: timed out connecting the direct path") > 0; },
                     10000ms));
    EXPECT_EQ(pair.controller.endpoint->socket()->listener_count(), 0u);
}

}  // namespace
}  // namespace tovrick::link::direct_test
