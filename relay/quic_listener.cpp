#include "relay/quic_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>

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

// The endpoint closes a handshake that runs past its deadline.
asio::awaitable<void> handshake(std::shared_ptr<quic::Connection> c, udp::endpoint peer,
                                QuicListener::Handler on_connection) {
    auto hs = co_await c->handshake();
    if (!hs) {
        trace::info(kTarget, "QUIC handshake failed", {{"peer", udp_text(peer)}, {"error", hs.error().text()}});
        co_return;
    }
    on_connection(std::move(c), peer);
}

// The endpoint holds the handshakes to their limits.
asio::awaitable<void> accept_loop(std::shared_ptr<quic::Endpoint> endpoint, QuicListener::Handler handler) {
    while (true) {
        std::optional<quic::Incoming> incoming = co_await endpoint->accept();
        if (!incoming) break;
        const udp::endpoint from = incoming->remote_address();
        auto conn = incoming->accept();
        if (!conn) {
            trace::warn(kTarget, "can't accept a QUIC connection", {{"peer", udp_text(from)}, {"error", conn.error().text()}});
            continue;
        }
        asio::co_spawn(endpoint->executor(), handshake(*conn, from, handler), asio::detached);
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
                                                          quic::HandshakeLimits limits) {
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
    (*endpoint)->set_server_config(std::make_shared<quic::ServerConfig>(quic::ServerConfig{*tls, transport, limits}));
    auto listener = std::shared_ptr<QuicListener>(new QuicListener(*endpoint));
    asio::co_spawn((*endpoint)->executor(), accept_loop(*endpoint, std::move(on_connection)), asio::detached);
    return listener;
}

QuicListener::~QuicListener() { stop(); }

void QuicListener::stop() { endpoint_->close(); }

}  // namespace tovrick::relay
