/*
 * Gives tests of connect_server a relay on the loopback address, real sockets and a clock that
 * they move by hand. set_up makes the identity and starts the relay; a test then builds a config,
 * calls start, and uses run_until, settle, advance or finish to run the one io_context that relay
 * and calls share. The calls are given the virtual clock while socket traffic needs real time, so
 * a test has to provide for both. tear_down closes the links that were made before it stops the
 * relay.
 */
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

#include "../quic/quic_fixture.hpp"
#include "base/trace_capture.hpp"
#include "link/net/connect_server.hpp"
#include "relay/relay_server.hpp"

namespace tovrick::link::test {

using namespace std::chrono_literals;

// The kernel's UDP calls, counted.
struct CountingUdp final : platform::UdpSystem {
    std::atomic<int> sockets{0};
    int socket(int domain, int type, int protocol) override {
        // Counted before the call, so a failed attempt counts too.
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

using ConnectResult = std::expected<ServerLink, ConnectFailure>;

// Calls of connect_server on virtual time against servers started by the test.
struct ConnectHarness {
    void set_up() {
        auto identity = make_self_signed_identity("tovrick");
        ASSERT_TRUE(identity);
        pem = *identity;
        // Each relay the harness starts uses this identity, so the fingerprint stays right after a
        // restart.
        relay_fp = *pem_fingerprint(pem.certificate);
        start_relay({});
    }
    void tear_down() {
        // A call may still be running or have failed; only one that holds a link has something to
        // close.
        for (auto& call : calls)
            if (call->result && *call->result) (*call->result)->close(0, "test over");
        if (relay) relay->stop();
        // Closing needs the context to run, so it gets another 300 ms of real time.
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until) {
            io.restart();
            io.run_for(10ms);
        }
    }

    // Port 0 lets the system choose, so a restarted relay can have another port. Take relay_text
    // and the other addresses again after this call.
    void start_relay(const relay::ServerFaults& faults) {
        if (relay) relay->stop();
        auto s = relay::RelayServer::start(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, pem, faults);
        ASSERT_TRUE(s) << s.error().text();
        relay = *s;
    }
    std::string relay_text() const { return "127.0.0.1:" + std::to_string(relay->wss_endpoint().port()); }
    std::string wss_text() const { return "wss://" + relay_text() + "/"; }
    // The relay takes QUIC on the UDP port of the same number.
    std::string quic_text() const { return "127.0.0.1:" + std::to_string(relay->quic_endpoint().port()); }

    // The configs share the harness's one store, so what one call records there is present for the
    // next.
    ServerTrust first_use() const { return {ServerTrust::FirstUse{store}}; }
    std::shared_ptr<ServerConfig> config(std::string server, std::optional<std::string> fallback = std::nullopt) const {
        return std::make_shared<ServerConfig>(ServerConfig{std::move(server), "the-host", "Linux", std::move(fallback),
                                                           first_use()});
    }

    // `result` is empty while the call runs; once set, it holds either a link or a failure.
    struct Call {
        std::shared_ptr<CertObservation> mismatch = std::make_shared<CertObservation>();
        std::optional<ConnectCall> connect;  // kept while the call runs
        std::optional<ConnectResult> result;
    };
    // Holding `call` by value keeps its request and result alive until the operation ends, even if
    // the test lets go of it.
    static awaitable<void> run_call(std::shared_ptr<Call> call, awaitable<ConnectResult> op) {
        auto r = co_await std::move(op);
        call->result.emplace(std::move(r));
    }
    std::shared_ptr<Call> start(std::shared_ptr<ServerConfig> cfg, std::optional<proto::ServerRequest> first = {},
                                ClientRole role = proto::PeerRoleValue::host) {
        auto call = std::make_shared<Call>();
        // Filled in before connect_server gets it, and kept inside the shared Call so that its
        // address stays valid. `mismatch` is shared as well, so the test can read it afterwards.
        call->connect = ConnectCall{role, std::move(cfg), call->mismatch, std::move(first),
                                    ConnectOptions{clock, &udp, TrustAnchors::built_in()}};
        // Only queues the task; it starts when `io` is next run.
        asio::co_spawn(io, run_call(call, connect_server(*call->connect)), asio::detached);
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
    // Runs what is ready until nothing is (bounded, in case something keeps posting).
    void settle() {
        // Does not wait for socket traffic that is still on its way.
        for (int i = 0; i < 1000; ++i) {
            io.restart();
            if (io.poll() == 0) return;
        }
    }
    // Virtual time moves on by `by`, in steps, with a little real time for I/O between.
    void advance(Clock::duration by, Clock::duration step = 50ms) {
        // 120 ms in steps of 50 makes 50, 50 and 20. Small steps let a timer that is set in answer
        // to an earlier one still fall due within the same call.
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
            // Puts a failure in, so that the returned reference is valid even when the time limit
            // was reached.
            call->result.emplace(std::unexpected(ConnectFailure{Error{"the call did not end"}, std::nullopt}));
        }
        return *call->result;
    }

    asio::io_context io;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Calls hold a plain pointer to this, so it must live as long as they run.
    CountingUdp udp;
    std::shared_ptr<MemoryTrustStore> store = std::make_shared<MemoryTrustStore>();
    PemIdentity pem;
    Fingerprint relay_fp{};
    std::shared_ptr<relay::RelayServer> relay;
    std::vector<std::shared_ptr<Call>> calls;
};

class ConnectServerTest : public ::testing::Test, protected ConnectHarness {
protected:
    void SetUp() override { set_up(); }
    void TearDown() override { tear_down(); }
};

}  // namespace tovrick::link::test
