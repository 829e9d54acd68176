#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "link/quic/punch_socket.hpp"

namespace tovrick::link::test {
namespace {

namespace ip = boost::asio::ip;
using quic::PunchToken;

ip::udp::endpoint addr(const char* ip, unsigned short port) { return {ip::make_address(ip), port}; }

std::vector<std::uint8_t> probe(const PunchToken& token) {
    std::vector<std::uint8_t> p(quic::kTokenProbeLen);
    std::copy(quic::kPunchMagic.begin(), quic::kPunchMagic.end(), p.begin());
    std::copy(token.begin(), token.end(), p.begin() + 4);
    return p;
}

struct PunchFixture : ::testing::Test {
    boost::asio::io_context io;
    std::shared_ptr<quic::PunchSocket> sock =
        std::make_shared<quic::PunchSocket>(ip::udp::socket(io, ip::udp::endpoint(ip::make_address("127.0.0.1"), 0)));
    PunchToken token{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    // Every report waiting in the channel, without blocking.
    std::vector<ip::udp::endpoint> drain(quic::PunchReports& reports) {
        std::vector<ip::udp::endpoint> out;
        while (reports.ready()) {
            reports.async_receive([&](boost::system::error_code ec, ip::udp::endpoint e) {
                if (!ec) out.push_back(e);
            });
            io.poll();
            io.restart();
        }
        return out;
    }
};

TEST_F(PunchFixture, ReportsTwoNewPortsOfKnownIpsInOrderThenNoMore) {
    auto [guard, reports] = sock->register_punch_listener(token, {addr("198.51.100.1", 1000)});
    auto p = probe(token);
    for (auto from : {
             addr("198.51.100.1", 1000),         // already known
             addr("203.0.113.9", 1001),          // unknown IP
             addr("198.51.100.1", 0),            // port 0
             addr("198.51.100.1", 1001),         // reported
             addr("198.51.100.1", 1001),         // reported already
             addr("::ffff:198.51.100.1", 1002),  // mapped source: reported as IPv4
             addr("198.51.100.1", 1003),         // two reports were the limit
         })
        sock->inspect(p, p.size(), from);
    std::vector<ip::udp::endpoint> expected{addr("198.51.100.1", 1001), addr("198.51.100.1", 1002)};
    EXPECT_EQ(drain(*reports), expected);
}

TEST_F(PunchFixture, IgnoresWhatIsNotAProbeOfARegisteredToken) {
    auto [guard, reports] = sock->register_punch_listener(token, {addr("198.51.100.1", 1000)});
    auto [empty_guard, empty_reports] = sock->register_punch_listener(PunchToken{9}, {});
    auto from = addr("198.51.100.1", 7);
    PunchToken other{};
    other[0] = 0xee;
    sock->inspect(probe(other), 20, from);                                         // unregistered token
    std::vector<std::uint8_t> short_probe(quic::kPunchMagic.begin(), quic::kPunchMagic.end());
    sock->inspect(short_probe, 4, from);                                            // short probe
    auto wrong_magic = probe(token);
    wrong_magic[1] = 0x75;
    sock->inspect(wrong_magic, 20, from);
    sock->inspect(probe(PunchToken{9}), 20, from);                                  // listener knows nobody
    EXPECT_TRUE(drain(*reports).empty());
    EXPECT_TRUE(drain(*empty_reports).empty());
}

TEST_F(PunchFixture, BatchesAreWalkedByStride) {
    auto [guard, reports] = sock->register_punch_listener(token, {addr("198.51.100.1", 1000)});
    std::vector<std::uint8_t> batch(1200 * 2, 0x40);
    auto p = probe(token);
    batch.insert(batch.end(), p.begin(), p.end());  // last segment: a 20-byte probe
    sock->inspect(batch, 1200, addr("198.51.100.1", 1));
    EXPECT_EQ(drain(*reports).size(), 1u);

    std::vector<std::uint8_t> misaligned(p.begin(), p.end());
    misaligned.insert(misaligned.end(), 20, 0);  // 40 bytes with stride 30: no 20-byte segment
    sock->inspect(misaligned, 30, addr("198.51.100.1", 2));
    EXPECT_TRUE(drain(*reports).empty());
}

TEST_F(PunchFixture, ReRegistrationReplacesAndGuardRemovesTheNewest) {
    auto [first_guard, first] = sock->register_punch_listener(token, {addr("198.51.100.1", 1000)});
    auto [second_guard, second] = sock->register_punch_listener(token, {addr("198.51.100.1", 1000)});
    EXPECT_EQ(sock->listener_count(), 1u);
    EXPECT_FALSE(first->is_open());
    {
        auto dropped = std::move(first_guard);
    }
    EXPECT_EQ(sock->listener_count(), 0u);
    EXPECT_FALSE(second->is_open());
}

TEST_F(PunchFixture, ProbesLeaveTheSocketInBothForms) {
    ip::udp::socket peer(io, ip::udp::endpoint(ip::make_address("127.0.0.1"), 0));
    sock->send_punch_probe(peer.local_endpoint(), std::nullopt);
    sock->send_punch_probe(peer.local_endpoint(), token);
    std::array<std::uint8_t, 64> buf;
    ip::udp::endpoint from;
    EXPECT_EQ(peer.receive_from(boost::asio::buffer(buf), from), 4u);
    EXPECT_EQ(peer.receive_from(boost::asio::buffer(buf), from), 20u);
    EXPECT_TRUE(std::equal(token.begin(), token.end(), buf.begin() + 4));
    EXPECT_EQ(sock->debug_text(), "PunchSocket { listeners: 0 }");
}

}  // namespace
}  // namespace tovrick::link::test
