#include "relay/quic_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/trace.hpp"
#include "link/relay/wss_transport.hpp"

namespace tovrick::relay {
namespace {

namespace asio = boost::asio;
namespace quic = link::quic;
using udp = asio::ip::udp;
constexpr std::string_view kTarget = "tovrick_relay::quic";

std::string udp_text(const udp::endpoint& e) {
    return link::endpoint_text(asio::ip::tcp::endpoint(e.address(), e.port()));
}

asio::awaitable<void> handshake(std::shared_ptr<quic::Connection> c, udp::endpoint peer,
                                QuicListener::Handler on_connection, std::shared_ptr<std::size_t> half_open,
                                std::chrono::milliseconds limit) {
    struct Count {
        std::size_t& n;
        ~Count() { --n; }
    } count{*half_open};
    asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
    deadline.async_wait([weak = std::weak_ptr(c), peer](boost::system::error_code ec) {
        if (ec) return;
        if (auto conn = weak.lock()) {
            trace::info(kTarget, "limit hit: QUIC handshake took too long", {{"peer", udp_text(peer)}});
            conn->close(0, "handshake timed out");
        }
    });
    auto hs = co_await c->handshake();
    deadline.cancel();
    if (!hs) {
        trace::info(kTarget, "QUIC handshake failed", {{"peer", udp_text(peer)}, {"error", hs.error().text()}});
        co_return;
    }
    on_connection(std::move(c), peer);
}

asio::awaitable<void> accept_loop(std::shared_ptr<quic::Endpoint> endpoint, QuicListener::Handler handler,
                                  HandshakeLimits limits) {
    auto half_open = std::make_shared<std::size_t>(0);
    while (true) {
        std::optional<quic::Incoming> incoming = co_await endpoint->accept();
        if (!incoming) break;
        const udp::endpoint from = incoming->remote_address();
        if (*half_open >= limits.max_half_open) {
            trace::warn(kTarget, "limit hit: too many QUIC handshakes at once, refusing one",
                        {{"peer", udp_text(from)}, {"limit", limits.max_half_open}});
            incoming->refuse();
            continue;
        }
        auto conn = incoming->accept();
        if (!conn) {
            trace::warn(kTarget, "can't accept a QUIC connection", {{"peer", udp_text(from)}, {"error", conn.error().text()}});
            continue;
        }
        ++*half_open;
        asio::co_spawn(endpoint->executor(), handshake(*conn, from, handler, half_open, limits.deadline), asio::detached);
    }
}

}  // namespace

quic::TransportConfig relay_transport(std::size_t max_streams) {
    quic::TransportConfig t;
    t.max_concurrent_bidi_streams = 1;  // the control stream
    t.max_concurrent_uni_streams = max_streams;
    // What one client may have in flight towards the server before it must wait.
    t.stream_receive_window = 4u << 20;
    t.receive_window = 16u << 20;
    t.max_datagram_frame_size = 65535;
    return t;
}

Result<std::shared_ptr<QuicListener>> QuicListener::start(asio::any_io_executor executor, udp::endpoint at,
                                                          const link::PemIdentity& identity,
                                                          quic::TransportConfig transport, Handler on_connection,
                                                          HandshakeLimits limits) {
    auto key = link::pem_certified_key(identity);
    if (!key) return std::unexpected(key.error());
    auto tls = quic::ServerTls::create(*key, kRelayAlpn, false);
    if (!tls) return std::unexpected(tls.error());

    udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(at.protocol(), ec);
    if (!ec && at.address().is_v6()) socket.set_option(asio::ip::v6_only(false), ec);
    if (!ec) socket.bind(at, ec);
    if (ec) return fail("can't listen on udp " + udp_text(at), Error(ec.message()));
    // Bursts of many clients' packets; a smaller buffer only costs throughput.
    socket.set_option(udp::socket::receive_buffer_size(8 << 20), ec);
    auto endpoint = quic::Endpoint::create(executor, std::make_shared<quic::PunchSocket>(std::move(socket)));
    if (!endpoint) return std::unexpected(endpoint.error());
    (*endpoint)->set_server_config(std::make_shared<quic::ServerConfig>(quic::ServerConfig{*tls, transport}));
    auto listener = std::shared_ptr<QuicListener>(new QuicListener(*endpoint));
    asio::co_spawn((*endpoint)->executor(), accept_loop(*endpoint, std::move(on_connection), limits), asio::detached);
    return listener;
}

QuicListener::~QuicListener() { stop(); }

void QuicListener::stop() { endpoint_->close(); }

}  // namespace tovrick::relay
