#include "link/net/connect_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/trace.hpp"
#include "link/net/quic_race.hpp"
#include "link/net/server_addr.hpp"
#include "link/net/server_hello.hpp"
#include "link/relay/wss_transport.hpp"
#include "link/session/server_version.hpp"

namespace tovrick::link {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "tovrick_link::net";

// The connection that won, with what first use needs to know about it.
struct Won {
    LinkConnection connection;
    std::shared_ptr<quic::Endpoint> endpoint;
    std::shared_ptr<quic::PunchSocket> punch;
    std::optional<Fingerprint> fingerprint;
    std::string server;  // the text its fingerprint is remembered under
    ServerCertMode mode;
};

// Closes the won connection unless the call hands it to its caller.
struct DropUnlessKept {
    std::optional<Won>& won;
    bool kept = false;
    ~DropUnlessKept() {
        if (kept || !won) return;
        if (won->endpoint)
            won->endpoint->close();
        else
            won->connection.close(0, "connection given up");
    }
};

std::vector<asio::ip::tcp::endpoint> tcp_addrs(const std::vector<asio::ip::udp::endpoint>& addrs) {
    std::vector<asio::ip::tcp::endpoint> out;
    for (const auto& a : addrs) out.emplace_back(a.address(), a.port());
    return out;
}

struct Ctx {
    asio::any_io_executor executor;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<CertObservation> mismatch;
    ConnectOptions options;
};

asio::awaitable<Result<Won>> connect_wss_only(Ctx& ctx, std::string text, std::string remember_as,
                                              ServerCertMode mode) {
    auto addrs = co_await resolve_server(text);
    if (!addrs) co_return std::unexpected(addrs.error());
    WssTarget target{addrs->server_name, text, mode, ctx.mismatch, ctx.clock, ctx.options.anchors,
                     ctx.options.random};
    auto race = race_wss_addrs(ctx.executor, tcp_addrs(addrs->addrs), kWssPhase, std::move(target));
    auto wss = co_await std::move(race);
    if (!wss) co_return std::unexpected(wss.error());
    co_return Won{LinkConnection(wss->relay), nullptr, nullptr, wss->fingerprint, std::move(remember_as), mode};
}

asio::awaitable<Result<Won>> connect_quic_first(Ctx& ctx, const ServerConfig& config, std::string text,
                                                ServerCertMode mode) {
    auto addrs = co_await resolve_server(text);
    if (!addrs) co_return std::unexpected(addrs.error());
    const Clock::duration deadline = config.fallback ? Clock::duration(kQuicPhaseWithFallback)
                                                     : Clock::duration(kQuicPhaseAlone);
    QuicRaceTarget target{addrs->server_name, text, mode, ctx.mismatch, ctx.options.anchors, ctx.options.udp};
    auto race = race_quic_addrs(ctx.executor, *ctx.clock, *ctx.options.random, addrs->addrs, deadline, std::move(target));
    auto quic = co_await std::move(race);
    if (quic)
        co_return Won{LinkConnection(quic->connection), quic->endpoint, quic->punch, quic->fingerprint, config.server,
                      mode};

    if (ctx.mismatch->mismatch() || !config.fallback) co_return std::unexpected(quic.error());
    const std::string fallback = normalize_server(*config.fallback).first;
    trace::warn(kTarget, "QUIC unavailable, falling back to WSS over TCP/TLS",
                {{"server", config.server}, {"fallback", fallback}, {"error", quic.error().text()}});
    auto fb_addrs = co_await resolve_server(fallback);
    if (!fb_addrs) co_return std::unexpected(fb_addrs.error());
    // The fallback's certificate is its own: looked up and remembered under its text.
    const ServerCertMode fb_mode = server_cert_mode(config.trust, *config.fallback);
    WssTarget wss_target{fb_addrs->server_name, fallback, fb_mode, ctx.mismatch, ctx.clock, ctx.options.anchors,
                         ctx.options.random};
    auto fb_race = race_wss_addrs(ctx.executor, tcp_addrs(fb_addrs->addrs), kWssPhase, std::move(wss_target));
    auto wss = co_await std::move(fb_race);
    if (!wss)
        co_return fail("both QUIC (" + quic.error().text() + ") and WSS fallback (" + fallback + ") failed",
                       wss.error());
    trace::info(kTarget, "connected via WSS TCP/TLS fallback", {{"fallback", fallback}});
    co_return Won{LinkConnection(wss->relay), nullptr, nullptr, wss->fingerprint, *config.fallback, fb_mode};
}

struct Greeted {
    LinkSendStream send;
    LinkRecvStream recv;
    proto::ServerHello hello;
};

struct HelloRead {
    explicit HelloRead(LinkRecvStream r) : recv(std::move(r)) {}
    LinkRecvStream recv;
    std::optional<Result<proto::ServerHello>> result;
};

asio::awaitable<void> read_hello_into(std::shared_ptr<HelloRead> read, std::shared_ptr<Doorbell> bell) {
    auto hello = co_await read_server_hello(read->recv);
    read->result = std::move(hello);
    bell->ring();
}

// Runs on the connection's own executor: opens the control stream, writes the hello
// (and the first request) in one write and waits for the server's hello. (Held by a
// pointer: the result of a spawned task must be default-constructible.)
asio::awaitable<Result<std::shared_ptr<Greeted>>> exchange_hellos(LinkConnection connection, proto::Bytes hello_bytes,
                                                                   std::shared_ptr<Clock> clock) {
    auto halves = co_await connection.control_stream();
    if (!halves && connection.relay()) {
        // The relay's first stream is gone only with the connection: its close says why.
        const RelayClose close = co_await connection.closed();
        co_return fail(relay_error_text(close));
    }
    if (!halves) co_return std::unexpected(halves.error());
    auto written = co_await halves->first.write_all(hello_bytes);
    if (!written) co_return fail(written.error().text());

    const auto executor = co_await asio::this_coro::executor;
    auto read = std::make_shared<HelloRead>(std::move(halves->second));
    auto bell = std::make_shared<Doorbell>(executor);
    asio::co_spawn(executor, read_hello_into(read, bell), asio::detached);
    Alarm alarm(*clock, bell);
    const auto until = clock->now() + kServerHelloWait;
    // A timed-out read is left to end with the connection, which the caller drops.
    while (!read->result) {
        if (clock->now() >= until) co_return fail("server handshake timed out");
        alarm.arm(until);
        co_await bell->wait();
    }
    if (!*read->result) co_return std::unexpected(read->result->error());
    co_return std::make_shared<Greeted>(Greeted{std::move(halves->first), std::move(read->recv), **read->result});
}

asio::any_io_executor executor_of(const Won& won) {
    if (won.endpoint) return won.endpoint->executor();
    return won.connection.relay()->executor();
}

}  // namespace

asio::awaitable<std::expected<ServerLink, ConnectFailure>> connect_server(ConnectCall& call) {
    // Copied at the start: the caller's record is needed no longer.
    const ClientRole role = call.role;
    const std::shared_ptr<const ServerConfig> config = call.config;
    const std::shared_ptr<CertObservation> mismatch = call.mismatch;
    const std::optional<proto::ServerRequest> first_request = call.first_request;
    ConnectOptions options = call.options;
    const auto executor = co_await asio::this_coro::executor;
    auto clock = options.clock ? options.clock : std::make_shared<SteadyClock>();
    Ctx ctx{executor, clock, mismatch, options};

    const ServerCertMode mode = server_cert_mode(config->trust, config->server);
    const auto [text, wss_only] = normalize_server(config->server);
    Result<Won> connected = fail("not connected");
    if (wss_only)
        connected = co_await connect_wss_only(ctx, text, config->server, mode);
    else
        connected = co_await connect_quic_first(ctx, *config, text, mode);
    if (!connected) co_return std::unexpected(ConnectFailure{connected.error(), std::nullopt});
    std::optional<Won> won(std::move(*connected));
    DropUnlessKept drop{won};

    auto exchange = exchange_hellos(won->connection, client_hello_bytes(role, *config, first_request), clock);
    auto greeted = co_await asio::co_spawn(executor_of(*won), std::move(exchange), asio::use_awaitable);
    if (!greeted) co_return std::unexpected(ConnectFailure{greeted.error(), std::nullopt});

    const auto* first_use = std::get_if<ServerTrust::FirstUse>(&config->trust.form);
    if (first_use && won->mode.tag == ServerCertMode::Tag::no_pin && won->fingerprint) {
        trace::info(kTarget, "first connection to this server, remembering its certificate",
                    {{"server", won->server}, {"fingerprint", hex_fingerprint(*won->fingerprint)}});
        first_use->store->remember_server_fingerprint(won->server, *won->fingerprint);
    }

    const auto& hello = (*greeted)->hello;
    auto version = negotiate_server_version(hello.version, hello.min_version);
    if (!version) co_return std::unexpected(ConnectFailure{Error{version.error().text()}, version.error()});

    drop.kept = true;
    co_return ServerLink{std::move(won->connection),
                         std::move((*greeted)->send),
                         std::move((*greeted)->recv),
                         std::move(won->endpoint),
                         std::move(won->punch),
                         hello.server_value_a,
                         hello.server_value_b,
                         *version,
                         std::move(won->server)};
}

ControllerError connect_failure_error(const ConnectFailure& failure, const CertObservation& mismatch) {
    if (mismatch.mismatch()) return {ControllerErrorKind::CertMismatch, {}, 0, 0};
    if (failure.controller) return *failure.controller;
    return {ControllerErrorKind::ServerUnreachable, failure.error.text(), 0, 0};
}

}  // namespace tovrick::link
