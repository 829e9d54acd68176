#include "relay/quic_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/trace.hpp"

namespace tovrick::relay {
namespace {

namespace asio = boost::asio;
namespace quic = link::quic;
using udp = asio::ip::udp;
constexpr std::string_view kTarget = "tovrick_relay::quic";

template <class T, void (*F)(T*)>
struct Freer {
    void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

BioPtr memory_bio(const std::string& text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

template <class T, int (*Encode)(const T*, unsigned char**)>
std::vector<std::uint8_t> der_of(T* object) {
    unsigned char* der = nullptr;
    const int len = Encode(object, &der);
    if (len <= 0) return {};
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

std::string udp_text(const udp::endpoint& e) {
    const auto a = e.address();
    return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(e.port());
}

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
        asio::co_spawn(
            endpoint->executor(),
            [](std::shared_ptr<quic::Connection> c, udp::endpoint peer,
               QuicListener::Handler on_connection) -> asio::awaitable<void> {
                auto hs = co_await c->handshake();
                if (!hs) {
                    trace::info(kTarget, "QUIC handshake failed", {{"peer", udp_text(peer)}, {"error", hs.error().text()}});
                    co_return;
                }
                on_connection(std::move(c), peer);
            }(*conn, from, handler),
            asio::detached);
    }
}

}  // namespace

Result<quic::CertifiedKey> certified_key_of(const link::PemIdentity& identity) {
    auto cert_bio = memory_bio(identity.certificate);
    X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    if (!cert) return fail("no certificate in the PEM text");
    auto key_bio = memory_bio(identity.private_key);
    PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!key) return fail("no private key in the PEM text");
    P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
    if (!p8) return fail("can't encode the private key");
    quic::CertifiedKey out{der_of<X509, i2d_X509>(cert.get()),
                           der_of<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(p8.get())};
    if (out.cert_der.empty() || out.key_pkcs8_der.empty()) return fail("can't encode the certificate");
    return out;
}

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
                                                          quic::TransportConfig transport, Handler on_connection) {
    auto key = certified_key_of(identity);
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
    asio::co_spawn((*endpoint)->executor(), accept_loop(*endpoint, std::move(on_connection)), asio::detached);
    return listener;
}

QuicListener::~QuicListener() { stop(); }

void QuicListener::stop() { endpoint_->close(); }

}  // namespace tovrick::relay
