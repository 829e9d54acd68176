#include <gtest/gtest.h>

#include "../link/direct/direct_pair.hpp"
#include "../link/lanes/lane_fakes.hpp"
#include "base/trace_capture.hpp"
#include "lab_fixture.hpp"

namespace tovrick::netlab {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::udp;
using link::direct_test::DirectPair;
using link::direct_test::PairPlaces;

// Both sessions' direct-path tasks, their endpoints on sockets opened inside the two
// machines, so every probe and QUIC packet between them crosses both NATs. What the
// sessions say to each other (offers, answers, the relay path) stays in process.
//
// One io_context, run by the test on virtual time, drives both: a socket lives in the
// namespace it was opened in, whichever thread uses it later, and nothing after the
// endpoints opens a socket (the address gathering is given no route or interface
// look-ups).
class DirectRoundsThroughNat : public LabFixture {
protected:
    void make_pair() {
        PairPlaces places;
        places.same_machine = false;
        places.endpoint = [this](asio::io_context& io, bool host) {
            return (host ? *a : *b).call([&] {
                udp::socket socket(io, udp::endpoint(udp::v4(), 0));
                auto ep = link::quic::Endpoint::create(io.get_executor(),
                                                       std::make_shared<link::quic::PunchSocket>(std::move(socket)));
                if (!ep) throw std::runtime_error(ep.error().text());
                return *ep;
            });
        };
        pair = std::make_unique<DirectPair>(clock, 20ms, std::move(places));
        // The relay's view of each socket, as the NAT lab's relay test shows it: the
        // router's outside address with the socket's own port, which the masquerade keeps.
        host_mapped = udp::endpoint(lab->a().outside, pair->host.endpoint->local_endpoint().port());
        controller_mapped = udp::endpoint(lab->b().outside, pair->controller.endpoint->local_endpoint().port());
        pair->places.host_observed = host_mapped;
        pair->places.controller_observed = controller_mapped;
    }

    // Each step leaves the network at least 2 ms of real time: a QUIC retransmission is
    // real time.
    bool drive(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
        return link::testing::drive_virtual(pair->io, *clock, done, limit, step, 2ms);
    }
    std::size_t count(std::string_view message) const { return capture.with_message(message).size(); }
    bool media_direct() const { return pair->host.paths->media().get() != nullptr; }

    std::shared_ptr<link::testing::ManualClock> clock = std::make_shared<link::testing::ManualClock>();
    std::unique_ptr<DirectPair> pair;  // after the threads: its sockets close before the namespaces go
    trace::Capture capture{trace::Level::debug};
    udp::endpoint host_mapped, controller_mapped;
};

TEST_F(DirectRoundsThroughNat, MediaBecomesDirect) {
    make_pair();
    pair->start_sessions();
    ASSERT_TRUE(drive([&] { return media_direct(); }, 8000ms, 2ms));
    EXPECT_EQ(pair->announced, (std::vector<bool>{false, true}));
    ASSERT_NE(pair->host.direct(), nullptr);
    ASSERT_NE(pair->controller.direct(), nullptr);
    EXPECT_EQ(pair->host.direct()->remote_address(), controller_mapped) << "through the controller's router";
    EXPECT_EQ(pair->controller.direct()->remote_address(), host_mapped) << "through the host's router";
}

TEST_F(DirectRoundsThroughNat, WithUdpDroppedThreeRoundsFailAndMediaStaysOnTheRelay) {
    ASSERT_TRUE(lab->drop_udp_between_routers(true));
    make_pair();
    pair->start_sessions();
    // Three rounds of 8 s with 10 s and 30 s between them.
    ASSERT_TRUE(drive([&] { return count("no direct path (symmetric NAT or a firewall?), staying on the relay") == 1; },
                      70s, 100ms));
    EXPECT_EQ(count("no direct path this round"), 2u);
    EXPECT_EQ(pair->offers_sent.size(), 3u);
    EXPECT_EQ(pair->answers_sent.size(), 3u) << "every round was answered over the relay";
    EXPECT_EQ(count("direct connection established, media path not yet selected"), 0u);
    EXPECT_FALSE(media_direct());
    EXPECT_EQ(pair->host.direct(), nullptr);
    auto dropped = lab->dropped_udp();
    ASSERT_TRUE(dropped) << dropped.error().text();
    EXPECT_GT(*dropped, 0u) << "the switch, not something else, stopped the traffic";
}

}  // namespace
}  // namespace tovrick::netlab
