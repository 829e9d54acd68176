#pragma once

// A real relay server on loopback and clients of it over either transport.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../support/run_joined.hpp"
#include "control_frames.hpp"
#include "link/net/quic_attempt.hpp"
#include "link/trust/quic_client_config.hpp"
#include "relay/io_shards.hpp"
#include "relay/relay_server.hpp"

namespace tovrick::relay::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using proto::PeerRoleValue;
namespace msg = proto::server_msg;

inline Bytes pattern(std::size_t n, int seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(seed));
    return b;
}

// One frame from the server: its body, and its variant number when it reads as a server
// message.
struct Msg {
    Bytes body;
    std::uint64_t variant = 0;
    template <class T>
    T as() const {
        return std::get<T>(server_msg(body));
    }
    std::uint16_t hello_version() const {
        auto h = proto::decode_server_hello(body);
        return h ? h->version : 0;
    }
};

enum class Transport { wss, quic };

inline const char* name_of(Transport t) { return t == Transport::quic ? "quic" : "wss"; }

// A client of the real server over either transport, with its control stream.
struct Client {
    std::shared_ptr<link::LinkConnection> conn;
    std::shared_ptr<link::quic::Endpoint> endpoint;  // a QUIC client's own
    std::optional<link::LinkSendStream> out;
    std::optional<link::LinkRecvStream> in;

    void end() {
        if (!conn->is_quic()) return conn->relay()->close_relay({std::nullopt, "test over"});
        conn->close(0, "test over");
        endpoint->close();
    }
};

// Host and controller transports of one session.
struct Pair {
    Transport host;
    Transport controller;
};
constexpr Pair kPairs[] = {{Transport::wss, Transport::wss},
                           {Transport::quic, Transport::quic},
                           {Transport::quic, Transport::wss},
                           {Transport::wss, Transport::quic}};

inline std::string pair_text(const Pair& p) { return std::string("host on ") + name_of(p.host) + ", controller on " + name_of(p.controller); }

class RelayServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto identity = link::make_self_signed_identity("tovrick");
        ASSERT_TRUE(identity);
        fingerprint = *link::pem_fingerprint(identity->certificate);
        pem = *identity;
        restart({});
    }
    // A server with these faults in place of the running one.
    void restart(const ServerFaults& faults, const ServerLimits& limits = {}) {
        if (server) server->stop();
        auto s = RelayServer::start(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, pem, faults, limits);
        ASSERT_TRUE(s) << s.error().text();
        server = *s;
    }
    // A server on io_contexts of a thread each, as tovrick-relay runs it; the clients
    // stay on the test's thread.
    void restart_on_shards(unsigned threads) {
        if (server) server->stop();
        shards = std::make_unique<IoShards>(threads);
        auto s = RelayServer::start(shards->executors(), {asio::ip::make_address("127.0.0.1"), 0}, pem);
        ASSERT_TRUE(s) << s.error().text();
        server = *s;
        shards->start();
    }
    void TearDown() override {
        for (auto& c : clients) c->end();
        server->stop();
        ctx.run_for(200ms);
        if (shards) shards->stop();
        if (shards) shards->join();
    }

    template <class T>
    static asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>* out) {
        T v = co_await std::move(task);
        out->emplace(std::move(v));
    }
    // The task's result; past `limit` the test fails and the task is cancelled and run to
    // its end before this throws. Tasks run on the strand the QUIC clients' endpoints share.
    template <class T>
    T await(asio::awaitable<T> task, std::chrono::milliseconds limit = 20s) {
        std::optional<T> out;
        std::exception_ptr error;
        if (!testing_support::run_joined(ctx, client_strand, store(std::move(task), &out), limit, error))
            throw std::runtime_error("timed out");
        if (error) std::rethrow_exception(error);
        return std::move(*out);
    }

    std::shared_ptr<Client> connect(Transport transport = Transport::wss) {
        auto c = std::make_shared<Client>();
        if (transport == Transport::quic) {
            auto r = await(link::connect_quic_addr(server->quic_endpoint(), "tovrick",
                                                   link::ServerCertMode::pinned(fingerprint),
                                                   std::make_shared<link::CertObservation>()));
            if (!r) throw std::runtime_error(r.error().text());
            c->conn = std::make_shared<link::LinkConnection>(r->connection);
            c->endpoint = r->endpoint;
        } else {
            const auto port = server->wss_endpoint().port();
            link::WssTarget target{"tovrick", "127.0.0.1:" + std::to_string(port),
                                   link::ServerCertMode::pinned(fingerprint),
                                   std::make_shared<link::CertObservation>(), clock};
            auto r = await(link::connect_wss(ctx.get_executor(), server->wss_endpoint(), target));
            if (!r) throw std::runtime_error(r.error().text());
            c->conn = std::make_shared<link::LinkConnection>(r->relay);
        }
        auto first = await(c->conn->control_stream());
        if (!first) throw std::runtime_error(first.error().text());
        c->out.emplace(std::move(first->first));
        c->in.emplace(std::move(first->second));
        clients.push_back(c);
        return c;
    }

    void send(Client& c, const Bytes& frames) { EXPECT_TRUE(await(c.out->write_all(frames))); }

    Msg next(Client& c) {
        auto body = await(read_frame_body(*c.in));
        EXPECT_TRUE(body);
        Msg m;
        m.body = body.value_or(Bytes{});
        const auto outcome = proto::decode_server_msg(m.body);
        if (const auto* message = std::get_if<proto::ServerMsg>(&outcome))
            m.variant = std::visit([](const auto& v) { return static_cast<std::uint64_t>(v.wire); }, *message);
        return m;
    }

    // A host that registered: returns its code, and its secret through `secret`.
    std::uint32_t register_host(Client& host, const std::optional<std::pair<std::uint32_t, Secret>>& previous = {},
                                Secret* secret = nullptr) {
        send(host, concat(hello(PeerRoleValue::host, "the-host"), register_request(previous)));
        EXPECT_EQ(next(host).hello_version(), 10) << "ServerHello with version 10";
        const Msg reg = next(host);
        EXPECT_EQ(reg.variant, 1u);
        const auto r = reg.as<msg::Registered>();
        if (secret) *secret = r.secret;
        return r.code;
    }

    // A controller connected to `code`: returns the session id of its grant.
    std::uint64_t connect_controller(Client& controller, std::uint32_t code, const Bytes& init) {
        send(controller, concat(hello(PeerRoleValue::controller, "the-controller"), connect_request(7, code, init)));
        (void)next(controller);
        const Msg result = next(controller);
        EXPECT_EQ(result.variant, 2u);
        const auto r = result.as<msg::ConnectResult>();
        EXPECT_EQ(r.req_id, 7u);
        return r.grant ? r.grant->session_id : 0;
    }

    // A registered host and a controller granted a session with it, the host told of it.
    struct SessionEnds {
        std::shared_ptr<Client> host;
        std::shared_ptr<Client> controller;
        std::uint64_t session = 0;
    };
    SessionEnds open_session(const Pair& pair) {
        SessionEnds ends{connect(pair.host), connect(pair.controller)};
        ends.session = connect_controller(*ends.controller, register_host(*ends.host), {1});
        EXPECT_EQ(next(*ends.host).variant, 3u) << "Incoming";
        return ends;
    }

    // A controller that said hello, ready for Connects.
    std::shared_ptr<Client> greeted_controller(Transport t = Transport::wss) {
        auto c = connect(t);
        send(*c, hello(PeerRoleValue::controller, "c"));
        EXPECT_EQ(next(*c).hello_version(), 10);
        return c;
    }

    msg::ConnectResult ask(Client& c, std::uint32_t req_id, std::uint32_t code) {
        send(c, connect_request(req_id, code, {1}));
        while (true) {
            const Msg m = next(c);
            if (m.variant == 2u) return m.as<msg::ConnectResult>();
            if (m.variant == 0u) throw std::runtime_error("no answer to a Connect");
        }
    }

    // Waits for a condition that the server's sweep brings about.
    bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            ctx.run_for(50ms);
        }
        return false;
    }

    Bytes read_stream(link::LinkRecvStream& s, std::size_t n) {
        Bytes b(n);
        EXPECT_TRUE(await(s.read_exact(b)));
        return b;
    }

    asio::io_context ctx;
    link::quic::Endpoint::Strand client_strand = asio::make_strand(asio::any_io_executor(ctx.get_executor()));
    std::shared_ptr<link::Clock> clock = std::make_shared<link::SteadyClock>();
    // Outlives the server: its objects belong to the shards' contexts.
    std::unique_ptr<IoShards> shards;
    std::shared_ptr<RelayServer> server;
    std::vector<std::shared_ptr<Client>> clients;
    link::Fingerprint fingerprint{};
    link::PemIdentity pem;
};

}  // namespace tovrick::relay::testing
