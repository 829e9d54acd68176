#include "link/relay/wss_transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include "base/trace.hpp"
#include "link/net/attempt_race.hpp"
#include "link/trust/openssl_client_config.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr std::string_view kTarget = "tovrick_link::relay_conn";
constexpr std::chrono::milliseconds kAcceptBackOff{100};
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A browser or a health check that asks for something else learns what is listening.
template <class Stream>
asio::awaitable<void> refuse_plain_request(Stream& stream, unsigned version) {
    http::response<http::string_body> res{http::status::upgrade_required, version};
    res.set(http::field::upgrade, "websocket");
    res.set(http::field::connection, "close");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "this is a relay server: connect to it with a client over a WebSocket\n";
    res.prepare_payload();
    (void)co_await http::async_write(stream, res, kTuple);
}

// The WebSocket and the TLS context it was made with, shared by both halves.
struct WsHolder {
    WsHolder(std::shared_ptr<asio::ssl::context> c, asio::any_io_executor ex) : ctx(std::move(c)), ws(ex, *ctx) {}
    std::shared_ptr<asio::ssl::context> ctx;
    // Client side: the verifier and its view of this one handshake, reached from the SSL object.
    std::shared_ptr<const CertVerifier> verifier;
    TlsClientSession session;
    Ws ws;
};

// Asio's context owns a reference of its own to the configuration's SSL_CTX.
std::shared_ptr<asio::ssl::context> asio_context(const TlsClientConfig& config) {
    SSL_CTX_up_ref(config.ctx.get());
    return std::make_shared<asio::ssl::context>(config.ctx.get());
}

class WsSource final : public MessageSource {
    // What Beast asks of a buffer for a message's first read (its stream's TCP frame size).
    static constexpr std::size_t kFirstRead = 1536;

public:
    explicit WsSource(std::shared_ptr<WsHolder> h) : h_(std::move(h)) {}

    asio::awaitable<Result<std::optional<WsMessage>>> read() override {
        // The message lands in the buffer that travels on, so nothing copies it out again.
        // The stream reads a message's first piece of at most kFirstRead bytes, then the
        // rest at once: with room for that piece up front, a small message takes one
        // allocation of its own size, and a large one grows once, copying that piece only.
        WsMessage m;
        m.data.reserve(kFirstRead);
        auto buffer = asio::dynamic_buffer(m.data);
        auto [ec, n] = co_await h_->ws.async_read(buffer, kTuple);
        if (ec == websocket::error::closed) co_return std::optional<WsMessage>{};
        if (ec) co_return fail(ec.message());
        m.kind = h_->ws.got_binary() ? WsMessage::Kind::binary : WsMessage::Kind::text;
        co_return std::optional<WsMessage>(std::move(m));
    }

    void on_control_frame(std::function<void()> listener) override {
        h_->ws.control_callback([listener = std::move(listener)](websocket::frame_type, beast::string_view) { listener(); });
    }

private:
    std::shared_ptr<WsHolder> h_;
};

class WsSink final : public MessageSink {
public:
    explicit WsSink(std::shared_ptr<WsHolder> h) : h_(std::move(h)) {}

    asio::awaitable<Result<void>> send(WsMessage::Kind kind, std::span<const std::uint8_t> data) override {
        auto& ws = h_->ws;
        boost::system::error_code ec;
        switch (kind) {
            case WsMessage::Kind::binary:
            case WsMessage::Kind::text: {
                ws.binary(kind == WsMessage::Kind::binary);
                auto [e, n] = co_await ws.async_write(asio::buffer(data.data(), data.size()), kTuple);
                ec = e;
                break;
            }
            case WsMessage::Kind::ping:
            case WsMessage::Kind::pong: {
                websocket::ping_data payload(reinterpret_cast<const char*>(data.data()),
                                             std::min(data.size(), websocket::ping_data::static_capacity));
                auto [e] = kind == WsMessage::Kind::ping ? co_await ws.async_ping(payload, kTuple)
                                                         : co_await ws.async_pong(payload, kTuple);
                ec = e;
                break;
            }
            case WsMessage::Kind::close: co_return Result<void>{};
        }
        if (ec) co_return fail(ec.message());
        co_return Result<void>{};
    }

    asio::awaitable<void> close() override {
        auto [ec] = co_await h_->ws.async_close(websocket::close_reason{}, kTuple);
        (void)ec;
    }

private:
    std::shared_ptr<WsHolder> h_;
};

void apply_ws_settings(Ws& ws, beast::role_type role) {
    // The server takes no message larger than the largest relay frame, so a client
    // cannot make it hold megabytes per message.
    ws.read_message_max(role == beast::role_type::server ? kMaxRelayFrame : kWsMessageLimit);
    ws.write_buffer_bytes(kWsBufferBytes);
    ws.auto_fragment(false);
    auto timeouts = websocket::stream_base::timeout::suggested(role);
    // The relay runs its own keep-alive and idle time-out.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
}

std::shared_ptr<RelayConnection> start_relay(const std::shared_ptr<WsHolder>& h, asio::any_io_executor strand,
                                             std::shared_ptr<Clock> clock, std::string address,
                                             RelayTimings timings = {}) {
    return RelayConnection::start(std::move(strand), std::move(clock), std::move(address),
                                  std::make_unique<WsSource>(h), std::make_unique<WsSink>(h), timings);
}

// A connection's strand, straight over the io_context when the executor is one: each of
// its handlers then passes one type-erased executor instead of two.
asio::any_io_executor connection_strand(const asio::any_io_executor& executor) {
    if (const auto* io = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
    return asio::make_strand(executor);
}

bool is_ip_literal(const std::string& s) {
    boost::system::error_code ec;
    (void)asio::ip::make_address(s, ec);
    return !ec;
}

bool valid_dns_name(const std::string& s) {
    if (s.empty() || s.size() > 253) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

}  // namespace

std::string endpoint_text(const tcp::endpoint& e) {
    std::string out;
    if (e.address().is_v6()) out.push_back('[');
    out.append(e.address().to_string());
    if (e.address().is_v6()) out.push_back(']');
    out.push_back(':');
    out.append(std::to_string(e.port()));
    return out;
}

asio::awaitable<Result<WssConnection>> connect_wss(asio::any_io_executor executor, tcp::endpoint address,
                                                   WssTarget target) {
    const std::string addr = endpoint_text(address);
    auto observation = std::make_shared<CertObservation>();
    auto config = client_tls_config(target.mode, observation, "http/1.1", target.anchors);
    if (!config) co_return std::unexpected(config.error());

    const bool ip_name = is_ip_literal(target.tls_name);
    if (!ip_name && !valid_dns_name(target.tls_name)) co_return fail("invalid TLS server name: " + target.tls_name);

    auto strand = connection_strand(executor);
    auto h = std::make_shared<WsHolder>(asio_context(*config), strand);
    h->verifier = config->verifier;
    auto& tcp_layer = beast::get_lowest_layer(h->ws);

    // Whatever happens after the name check, a pin mismatch reaches the shared record.
    struct MismatchForward {
        std::shared_ptr<CertObservation> mine, shared;
        ~MismatchForward() {
            if (mine->mismatch() && shared) shared->set_mismatch();
        }
    } forward{observation, target.observation};

    auto [cec] = co_await tcp_layer.async_connect(address, kTuple);
    if (cec) co_return fail("TCP connect to " + addr + " failed", Error(cec.message()));
    boost::system::error_code ignored;
    tcp_layer.socket().set_option(tcp::no_delay(true), ignored);

    if (auto r = prepare_client_session(*config, h->ws.next_layer().native_handle(), target.tls_name, h->session);
        !r)
        co_return std::unexpected(r.error());
    auto [tec] = co_await h->ws.next_layer().async_handshake(asio::ssl::stream_base::client, kTuple);
    // The verifier's own refusal says more than OpenSSL's "certificate verify failed".
    if (tec)
        co_return fail("TLS handshake with " + addr + " failed",
                       Error(h->session.failure.empty() ? tec.message() : h->session.failure));

    apply_ws_settings(h->ws, beast::role_type::client);
    h->ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(http::field::user_agent); }));
    auto [wec] = co_await h->ws.async_handshake(target.server_text, std::string(kRelayPath), kTuple);
    if (wec) co_return fail("WebSocket upgrade with " + addr + " failed", Error(wec.message()));

    auto relay = start_relay(h, strand, target.clock, addr);
    if (target.mode.tag == ServerCertMode::Tag::built_in_roots) co_return WssConnection{relay, std::nullopt};
    auto fp = observation->last_fingerprint();
    if (!fp) {
        relay->close_relay({std::nullopt, "no certificate"});
        co_return fail(addr + " didn't present a certificate");
    }
    co_return WssConnection{relay, fp};
}

asio::awaitable<Result<WssConnection>> race_wss_addrs(asio::any_io_executor executor,
                                                      std::vector<tcp::endpoint> addresses,
                                                      std::chrono::milliseconds deadline, WssTarget target) {
    AttemptRace<WssConnection> race;
    race.count = addresses.size();
    race.attempt = [executor, addresses, target](std::size_t i) { return connect_wss(executor, addresses[i], target); };
    race.discard = [](WssConnection& lost) { lost.relay->close_relay({std::nullopt, "superseded by another attempt"}); };
    race.abnormal = [](std::exception_ptr) { return Error{"WSS connection attempt failed: task ended abnormally"}; };
    race.deadline = deadline;
    race.timed_out = [text = target.server_text] { return Error{"timed out connecting via WSS to " + text}; };
    auto& clock = *target.clock;
    auto& random = *target.random;
    co_return co_await race_attempts(std::move(executor), clock, random, std::move(race));
}

struct WssListener::State {
    State(std::vector<asio::any_io_executor> s, std::shared_ptr<Clock> c, Handler h, RelayTimings t)
        : shards(std::move(s)), accepting(asio::make_strand(shards.front())), acceptor(accepting),
          ctx(asio::ssl::context::tls_server), clock(std::move(c)), handler(std::move(h)), timings(t) {}

    // Each connection keeps to a strand on the next of these in turn.
    std::vector<asio::any_io_executor> shards;
    std::size_t next_shard = 0;  // used by the accept loop only
    // The accept loop and `stop` meet on this strand: the acceptor is not thread-safe.
    asio::any_io_executor accepting;
    tcp::acceptor acceptor;
    asio::ssl::context ctx;
    std::shared_ptr<Clock> clock;
    Handler handler;
    RelayTimings timings;

    // Static, holding the state: a member coroutine would not keep `this` alive until it starts.
    static asio::awaitable<void> accept_loop(std::shared_ptr<State> self) {
        while (self->acceptor.is_open()) {
            auto strand = connection_strand(self->shards[self->next_shard++ % self->shards.size()]);
            auto [ec, socket] = co_await self->acceptor.async_accept(strand, kTuple);
            if (ec) {
                if (ec == asio::error::operation_aborted) co_return;
                // Out of descriptors (EMFILE, ENFILE) the next accept fails at once: wait
                // for some to be freed instead of spinning.
                trace::warn(kTarget, "accepting a WSS connection failed", {{"error", ec.message()}});
                co_await self->clock->sleep_for(kAcceptBackOff);
                continue;
            }
            asio::co_spawn(strand, serve(self, std::move(socket), strand), asio::detached);
        }
    }

    static asio::awaitable<void> serve(std::shared_ptr<State> self, tcp::socket socket, asio::any_io_executor strand) {
        boost::system::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        socket.set_option(tcp::no_delay(true), ignored);
        // The context is shared by every connection and lives in the listener state.
        auto h = std::make_shared<WsHolder>(std::shared_ptr<asio::ssl::context>(self, &self->ctx), strand);
        beast::get_lowest_layer(h->ws).socket() = std::move(socket);
        beast::get_lowest_layer(h->ws).expires_after(std::chrono::seconds(10));
        auto [tec] = co_await h->ws.next_layer().async_handshake(asio::ssl::stream_base::server, kTuple);
        if (tec) {
            trace::info(kTarget, "TLS handshake with a client failed", {{"peer", endpoint_text(peer)}, {"error", tec.message()}});
            co_return;
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        auto [rec, n] = co_await http::async_read(h->ws.next_layer(), buffer, req, kTuple);
        if (rec || !websocket::is_upgrade(req) || req.target() != kRelayPath) {
            trace::info(kTarget, "refused a client that did not ask for the relay",
                        {{"peer", endpoint_text(peer)}, {"target", std::string(req.target())}});
            if (!rec) co_await refuse_plain_request(h->ws.next_layer(), req.version());
            co_return;
        }
        beast::get_lowest_layer(h->ws).expires_never();
        apply_ws_settings(h->ws, beast::role_type::server);
        auto [aec] = co_await h->ws.async_accept(req, kTuple);
        if (aec) co_return;
        self->handler(start_relay(h, strand, self->clock, endpoint_text(peer), self->timings), peer);
    }
};

Result<std::shared_ptr<WssListener>> WssListener::start(asio::any_io_executor executor, tcp::endpoint at,
                                                        const PemIdentity& identity, std::shared_ptr<Clock> clock,
                                                        Handler on_connection, RelayTimings timings) {
    return start(std::vector{std::move(executor)}, at, identity, std::move(clock), std::move(on_connection), timings);
}

Result<std::shared_ptr<WssListener>> WssListener::start(std::vector<asio::any_io_executor> shards, tcp::endpoint at,
                                                        const PemIdentity& identity, std::shared_ptr<Clock> clock,
                                                        Handler on_connection, RelayTimings timings) {
    if (shards.empty()) return fail("can't listen without an executor");
    auto state = std::make_shared<State>(std::move(shards), std::move(clock), std::move(on_connection), timings);
    if (auto r = restrict_to_tls13(state->ctx); !r) return std::unexpected(r.error());
    boost::system::error_code ec;
    state->ctx.use_certificate_chain(asio::buffer(identity.certificate), ec);
    if (!ec) state->ctx.use_private_key(asio::buffer(identity.private_key), asio::ssl::context::pem, ec);
    if (ec) return fail("can't load the server certificate", Error(ec.message()));
    SSL_CTX_set_alpn_select_cb(
        state->ctx.native_handle(),
        [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
           void*) -> int {
            static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
            unsigned char* selected = nullptr;
            if (SSL_select_next_proto(&selected, outlen, kHttp11, sizeof kHttp11, in, inlen) != OPENSSL_NPN_NEGOTIATED)
                return SSL_TLSEXT_ERR_ALERT_FATAL;
            *out = selected;
            return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    state->acceptor.open(at.protocol(), ec);
    if (!ec) state->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) state->acceptor.bind(at, ec);
    if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("can't listen on " + endpoint_text(at), Error(ec.message()));
    asio::co_spawn(state->accepting, State::accept_loop(state), asio::detached);
    return std::make_shared<WssListener>(std::move(state));
}

tcp::endpoint WssListener::local_endpoint() const {
    boost::system::error_code ec;
    return state_->acceptor.local_endpoint(ec);
}

void WssListener::stop() {
    asio::dispatch(state_->accepting, [state = state_] {
        boost::system::error_code ec;
        state->acceptor.close(ec);
    });
}

}  // namespace tovrick::link
