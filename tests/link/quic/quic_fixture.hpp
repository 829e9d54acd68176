#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../../support/run_joined.hpp"
#include "link/quic/endpoint.hpp"
#include "link/trust/cert_generator.hpp"
#include "link/trust/cert_verifier.hpp"

// ASSERT_* cannot return from a coroutine.
#define CO_ASSERT(cond)                                  \
    do {                                                 \
        if (!(cond)) {                                   \
            ADD_FAILURE() << "assertion failed: " #cond; \
            co_return;                                   \
        }                                                \
    } while (0)

namespace tovrick::link::test {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;

inline constexpr const char* kAlpn = "tovrick/1";

// A fresh endpoint on a loopback socket of its own, on `where`: a strand it shares, or
// any other executor of `io` for a strand of its own.
inline std::shared_ptr<quic::Endpoint> loopback_endpoint(asio::io_context& io, const asio::any_io_executor& where) {
    udp::socket sock(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto ep = quic::Endpoint::create(where, std::make_shared<quic::PunchSocket>(std::move(sock)));
    EXPECT_TRUE(ep.has_value());
    return *ep;
}

inline std::shared_ptr<quic::Endpoint> loopback_endpoint(asio::io_context& io) {
    return loopback_endpoint(io, io.get_executor());
}

inline quic::TransportConfig test_transport() {
    quic::TransportConfig t;
    t.idle_timeout = std::chrono::milliseconds(10000);
    t.max_concurrent_uni_streams = 1024;
    t.stream_receive_window = 16u << 20;
    t.receive_window = 64u << 20;
    t.initial_rtt = std::chrono::milliseconds(10);
    return t;
}

inline std::shared_ptr<quic::ServerConfig> server_config(const quic::CertifiedKey& cert,
                                                         quic::TransportConfig transport = test_transport(),
                                                         std::string alpn = kAlpn, bool require_client_cert = false) {
    auto tls = quic::ServerTls::create(cert, std::move(alpn), require_client_cert);
    EXPECT_TRUE(tls.has_value()) << tls.error().text();
    return std::make_shared<quic::ServerConfig>(quic::ServerConfig{*tls, transport, {}});
}

inline std::shared_ptr<quic::ClientConfig> client_config(std::shared_ptr<const CertVerifier> verifier,
                                                         quic::TransportConfig transport = test_transport(),
                                                         std::string alpn = kAlpn,
                                                         std::optional<quic::CertifiedKey> client_cert = std::nullopt) {
    auto tls = quic::ClientTls::create(std::move(alpn), std::move(verifier), std::move(client_cert));
    EXPECT_TRUE(tls.has_value()) << tls.error().text();
    return std::make_shared<quic::ClientConfig>(quic::ClientConfig{*tls, transport});
}

inline GeneratedCert self_signed(std::vector<std::string> names = {"tovrick"}) {
    CertRequest req;
    req.dns_names = std::move(names);
    auto c = generate_certificate(req);
    EXPECT_TRUE(c.has_value()) << c.error().text();
    return *c;
}

// Runs `body` on the endpoint's strand until it finishes; past `limit` the test fails and
// the body is cancelled and run to its end before this returns.
template <class F>
void run_on(asio::io_context& io, const quic::Endpoint::Strand& strand, F body,
            std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::exception_ptr error;
    if (!testing_support::run_joined(io, strand, std::move(body), limit, error)) ADD_FAILURE() << "timed out";
    if (error) std::rethrow_exception(error);
}

// A server endpoint with a self-signed certificate and a client endpoint, both on
// 127.0.0.1, sharing one strand so tests run their coroutines on either.
struct QuicPair {
    asio::io_context io;
    quic::Endpoint::Strand strand = asio::make_strand(asio::any_io_executor(io.get_executor()));
    GeneratedCert cert = self_signed();
    std::shared_ptr<quic::Endpoint> server = loopback_endpoint(io, strand);
    std::shared_ptr<quic::Endpoint> client = loopback_endpoint(io, strand);

    QuicPair() = default;
    // The endpoints' strand wraps another strand of the context, as a caller's own does.
    struct OnCallersStrand {};
    explicit QuicPair(OnCallersStrand)
        : strand(asio::make_strand(asio::any_io_executor(asio::make_strand(io.get_executor())))) {}

    ~QuicPair() {
        server->close();
        client->close();
        // Let the closes and every task they end run to completion: a loaded machine
        // may need more than one short slice, and a task left suspended leaks its frame.
        io.restart();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline && io.run_for(std::chrono::milliseconds(50)) > 0) {
        }
    }
    udp::endpoint server_addr() const { return server->local_endpoint(); }
};

inline auto any_cert() { return std::make_shared<PinnedVerifier>(std::make_shared<CertObservation>(), std::nullopt); }

inline awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Accepts one connection on the server and waits for its handshake.
inline awaitable<std::shared_ptr<quic::Connection>> accept_one(quic::Endpoint& ep) {
    auto in = co_await ep.accept();
    EXPECT_TRUE(in.has_value());
    auto conn = in->accept();
    EXPECT_TRUE(conn.has_value()) << conn.error().text();
    auto hs = co_await (*conn)->handshake();
    EXPECT_TRUE(hs.has_value()) << hs.error().text();
    co_return *conn;
}

// A test whose server endpoint takes connections with the default server configuration.
struct ServedQuicTest : ::testing::Test {
    QuicPair p;
    void SetUp() override { p.server->set_server_config(server_config(p.cert.key)); }
};

struct Connected {
    std::shared_ptr<quic::Connection> client;
    std::shared_ptr<quic::Connection> server;
};

inline awaitable<Connected> connect_pair(QuicPair& p, quic::TransportConfig client_t = test_transport()) {
    auto conn = p.client->connect(p.server_addr(), "tovrick", client_config(any_cert(), client_t));
    EXPECT_TRUE(conn.has_value());
    auto server = co_await accept_one(*p.server);
    auto hs = co_await (*conn)->handshake();
    EXPECT_TRUE(hs.has_value()) << hs.error().text();
    co_return Connected{*conn, server};
}

// `n` (at most 1 MiB) pseudo-random bytes; another seed gives another slice.
inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(2u << 20);
        std::uint32_t x = 12345;
        for (auto& b : t) {
            x = x * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        return t;
    }();
    const std::size_t start = (static_cast<std::size_t>(seed) * 7919u) % (1u << 20);
    return {table.begin() + static_cast<std::ptrdiff_t>(start), table.begin() + static_cast<std::ptrdiff_t>(start + n)};
}

// Byte-wise equality that stays fast in unoptimised builds.
inline bool same_bytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tovrick::link::test
