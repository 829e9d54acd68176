/*
 * Checks the steps that turn a server text into a QUIC connection: cleaning the text, ordering
 * addresses, resolving names, and a single attempt at one address. The first two are plain
 * functions checked by value; the others are coroutines driven by run_on. The last test makes two
 * attempts that share one CertObservation, so their order matters.
 */
#include <gtest/gtest.h>

#include "link/net/quic_attempt.hpp"
#include "link/net/server_addr.hpp"
#include "../quic/quic_fixture.hpp"

namespace tovrick::link::test {
namespace {

namespace ip = boost::asio::ip;

ip::udp::endpoint ep(const char* a, unsigned short port) { return {ip::make_address(a), port}; }

// The flag tells whether the scheme was found, and only then are trailing slashes removed. The
// text wss:/ lacks the second slash, so it isn't a scheme and passes unchanged.
TEST(ServerAddr, NormalizeStripsTheSchemeAndItsTrailingSlashesOnly) {
    EXPECT_EQ(normalize_server("  wss://relay.test:443//  "), std::pair(std::string("relay.test:443"), true));
    EXPECT_EQ(normalize_server(" relay.test:443/ "), std::pair(std::string("relay.test:443/"), false));
    EXPECT_EQ(normalize_server("wss:/"), std::pair(std::string("wss:/"), false));
}

// The family of the first address leads, then the two take turns, each in its given order; when
// one runs out, the rest of the other follows. Addresses are duplicates only if their ports match
// too.
TEST(ServerAddr, OrderRemovesDuplicatesAndInterleavesFamilies) {
    auto v4a = ep("192.0.2.1", 1), v4b = ep("192.0.2.2", 1), v6a = ep("2001:db8::1", 1), v6b = ep("2001:db8::2", 1);
    using V = std::vector<ip::udp::endpoint>;
    EXPECT_EQ(order_server_addrs({v4a, v4a, v6a, v4b}), (V{v4a, v6a, v4b}));
    EXPECT_EQ(order_server_addrs({v4a, v4b, ep("192.0.2.3", 1), v6a}), (V{v4a, v6a, v4b, ep("192.0.2.3", 1)}));
    EXPECT_EQ(order_server_addrs({v6b, v4a, v6a}), (V{v6b, v4a, v6a}));
    EXPECT_EQ(order_server_addrs({v4b, v4a, v4b}), (V{v4b, v4a}));
    EXPECT_EQ(order_server_addrs({ep("192.0.2.1", 2), v4a}), (V{ep("192.0.2.1", 2), v4a}));
}

TEST(ServerAddr, ResolveGivesServerNamesAndAddresses) {
    boost::asio::io_context io;
    struct Case {
        std::string text;
        std::string name;
        std::optional<ip::udp::endpoint> only;
    } cases[] = {
        {"localhost:4433", "localhost", std::nullopt},
        {"[::1]:4433", "tovrick", ep("::1", 4433)},
        {"127.0.0.1:4433", "tovrick", ep("127.0.0.1", 4433)},
    };
    for (const auto& c : cases) {
        run_on(io, asio::make_strand(io), [&]() -> awaitable<void> {
            auto r = co_await resolve_server(c.text);
            // GoogleTest's own ASSERT macros use a plain return, which a coroutine can't contain.
            CO_ASSERT(r.has_value());
            EXPECT_EQ(r->server_name, c.name);
            // localhost may resolve to IPv4, IPv6 or both, so only the address literals have a
            // fixed list.
            if (c.only) {
                EXPECT_EQ(r->addrs, std::vector<ip::udp::endpoint>{*c.only});
            }
            for (auto& a : r->addrs) EXPECT_EQ(a.port(), 4433);
        });
    }
    run_on(io, asio::make_strand(io), [&]() -> awaitable<void> {
        // The port is missing, so this fails although the name itself is known.
        auto r = co_await resolve_server("localhost");
        CO_ASSERT(!r.has_value());
        EXPECT_EQ(r.error().sentence(), "can't resolve localhost");
        EXPECT_TRUE(r.error().has_cause());
    });
}

TEST(QuicAttemptTest, ConnectsFromAPunchSocketAndReportsTheFingerprint) {
    QuicPair p;
    p.server->set_server_config(server_config(p.cert.key));
    // The lambda is kept in a variable because its coroutine reaches p through the lambda object,
    // which a temporary would not keep alive.
    auto accept = [&]() -> awaitable<void> {
        for (;;) {
            auto in = co_await p.server->accept();
            if (!in) co_return;
            (void)in->accept();
        }
    };
    asio::co_spawn(p.server->executor(), accept(), asio::detached);
    auto target = ep("127.0.0.1", p.server_addr().port());
    run_on(p.io, asio::make_strand(p.io), [&]() -> awaitable<void> {
        // Both attempts report here: it shows no mismatch after the good one and a mismatch after
        // the bad one.
        auto overall = std::make_shared<CertObservation>();
        auto ok = co_await connect_quic_addr(target, "tovrick", ServerCertMode::pinned(p.cert.fingerprint), overall);
        CO_ASSERT(ok.has_value());
        EXPECT_EQ(ok->fingerprint, p.cert.fingerprint);
        EXPECT_TRUE(ok->endpoint->local_endpoint().address().is_v6());  // dual stack
        EXPECT_EQ(ok->punch, ok->endpoint->socket());
        EXPECT_FALSE(overall->mismatch());
        ok->endpoint->close();

        Fingerprint wrong{};
        auto bad = co_await connect_quic_addr(target, "tovrick", ServerCertMode::pinned(wrong), overall);
        CO_ASSERT(!bad.has_value());
        EXPECT_EQ(bad.error().text(),
                  "can't connect to 127.0.0.1:" + std::to_string(target.port()) + ": server certificate fingerprint mismatch");
        EXPECT_TRUE(overall->mismatch());
    });
}

}  // namespace
}  // namespace tovrick::link::test
