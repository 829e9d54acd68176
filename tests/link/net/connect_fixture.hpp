#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../quic_fixture.hpp"
#include "base/trace_capture.hpp"
#include "link/net/connect_server.hpp"
#include "proto/framing.hpp"
#include "relay/relay_server.hpp"

namespace tovrick::link::test {

using namespace std::chrono_literals;

// The kernel's UDP calls, counted.
struct CountingUdp final : platform::UdpSystem {
    std::atomic<int> sockets{0};
    int socket(int domain, int type, int protocol) override {
        ++sockets;
        return platform::system_udp().socket(domain, type, protocol);
    }
    int setsockopt(int fd, int level, int name, const void* value, socklen_t len) override {
        return platform::system_udp().setsockopt(fd, level, name, value, len);
    }
    int getsockopt(int fd, int level, int name, void* value, socklen_t* len) override {
        return platform::system_udp().getsockopt(fd, level, name, value, len);
    }
    int bind(int fd, const sockaddr* addr, socklen_t len) override { return platform::system_udp().bind(fd, addr, len); }
    int close(int fd) override { return platform::system_udp().close(fd); }
    bool reads_back_double() const override { return platform::system_udp().reads_back_double(); }
};

inline proto::Bytes frame_of_body(const proto::Bytes& body) {
    proto::Bytes out;
    for (std::size_t i = 0; i < proto::kFrameHeaderSize; ++i) out.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A QUIC server on our own endpoint that answers every control stream with one hello
// frame and keeps what the client's first write brought.
struct HelloQuicServer {
    HelloQuicServer(asio::io_context& io, proto::Bytes hello_body) : hello(frame_of_body(hello_body)) {
        endpoint = loopback_endpoint(io);
        endpoint->set_server_config(server_config(cert.key));
        asio::co_spawn(endpoint->executor(), serve(this), asio::detached);
    }
    ~HelloQuicServer() { endpoint->close(); }

    static awaitable<void> serve(HelloQuicServer* self) {
        while (true) {
            auto in = co_await self->endpoint->accept();
            if (!in) co_return;
            ++self->connections;
            auto conn = in->accept();
            if (!conn) continue;
            auto hs = co_await (*conn)->handshake();
            if (!hs) continue;
            auto bi = co_await (*conn)->accept_bi();
            if (!bi) continue;
            proto::Bytes buf(65536);
            auto n = co_await bi->second.read_some(buf);
            if (n) self->first_read.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
            auto w = co_await bi->first.write_all(self->hello);
            (void)w;
            self->held.push_back(Held{*conn, std::move(bi->first), std::move(bi->second)});
        }
    }

    udp::endpoint addr() const { return endpoint->local_endpoint(); }
    std::string text() const { return "127.0.0.1:" + std::to_string(addr().port()); }

    struct Held {
        std::shared_ptr<quic::Connection> conn;
        quic::SendStream send;
        quic::RecvStream recv;
    };
    GeneratedCert cert = self_signed();
    proto::Bytes hello;
    std::shared_ptr<quic::Endpoint> endpoint;
    std::atomic<int> connections{0};
    proto::Bytes first_read;
    std::vector<Held> held;
};

using ConnectResult = std::expected<ServerLink, ConnectFailure>;

// A call of connect_server on virtual time against servers started by the test.
class ConnectServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto identity = make_self_signed_identity("tovrick");
        ASSERT_TRUE(identity);
        pem = *identity;
        relay_fp = *pem_fingerprint(pem.certificate);
        start_relay({});
    }
    void TearDown() override {
        for (auto& call : calls)
            if (call->result && *call->result) (*call->result)->close(0, "test over");
        if (relay) relay->stop();
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until) {
            io.restart();
            io.run_for(10ms);
        }
    }

    void start_relay(const relay::ServerFaults& faults, std::uint16_t port = 0) {
        if (relay) {
            relay->stop();
            relay.reset();
            // The old sockets close once their loops end; let them before reusing the port.
            io.restart();
            io.run_for(std::chrono::milliseconds(50));
        }
        auto s = relay::RelayServer::start(io.get_executor(), {asio::ip::make_address("127.0.0.1"), port}, pem, faults);
        ASSERT_TRUE(s) << s.error().text();
        relay = *s;
    }
    std::string relay_text() const { return "127.0.0.1:" + std::to_string(relay->wss_endpoint().port()); }
    std::string wss_text() const { return "wss://" + relay_text() + "/"; }

    ServerTrust first_use() const { return {ServerTrust::FirstUse{store}}; }
    std::shared_ptr<ServerConfig> config(std::string server, std::optional<std::string> fallback = std::nullopt) const {
        return std::make_shared<ServerConfig>(ServerConfig{std::move(server), "the-host", "Linux", std::move(fallback),
                                                           first_use()});
    }

    struct Call {
        std::shared_ptr<CertObservation> mismatch = std::make_shared<CertObservation>();
        std::optional<ConnectResult> result;
    };
    static awaitable<void> run_call(std::shared_ptr<Call> call, awaitable<ConnectResult> op) {
        auto r = co_await std::move(op);
        call->result.emplace(std::move(r));
    }
    std::shared_ptr<Call> start(std::shared_ptr<ServerConfig> cfg, std::optional<proto::ServerRequest> first = {},
                                ClientRole role = proto::PeerRoleValue::host) {
        auto call = std::make_shared<Call>();
        ConnectOptions options{clock, &udp, TrustAnchors::built_in()};
        asio::co_spawn(io, run_call(call, connect_server(role, std::move(cfg), call->mismatch, std::move(first), options)),
                       asio::detached);
        calls.push_back(call);
        return call;
    }
    // Real time for I/O, virtual time standing still.
    void run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) {
            io.restart();
            io.run_for(5ms);
        }
    }
    // Virtual time moves on by `by`, in steps, with a little real time for I/O between.
    void advance(Clock::duration by, Clock::duration step = 50ms) {
        for (Clock::duration done{}; done < by; done += step) {
            clock->advance(std::min(step, by - done));
            io.restart();
            io.run_for(1ms);
        }
    }
    ConnectResult& finish(const std::shared_ptr<Call>& call) {
        run_until([&] { return call->result.has_value(); });
        if (!call->result) {
            ADD_FAILURE() << "the call did not end";
            call->result.emplace(std::unexpected(ConnectFailure{Error{"the call did not end"}, std::nullopt}));
        }
        return *call->result;
    }

    asio::io_context io;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    CountingUdp udp;
    std::shared_ptr<MemoryTrustStore> store = std::make_shared<MemoryTrustStore>();
    PemIdentity pem;
    Fingerprint relay_fp{};
    std::shared_ptr<relay::RelayServer> relay;
    std::vector<std::shared_ptr<Call>> calls;
};

}  // namespace tovrick::link::test
