#include "link/trust/quic_client_config.hpp"

namespace tovrick::link {

quic::TransportConfig server_link_transport() {
    quic::TransportConfig t;
    t.idle_timeout = std::chrono::milliseconds(10000);
    t.keep_alive = std::chrono::milliseconds(2000);
    t.max_concurrent_bidi_streams = 0;
    t.max_concurrent_uni_streams = 1024;
    t.stream_receive_window = 16777216;
    t.receive_window = 67108864;
    t.datagram_send_buffer = 16384;
    t.datagram_receive_buffer = 1250000;
    t.initial_rtt = std::chrono::milliseconds(333);
    // Path-MTU discovery from 1200 up to 1452 bytes. ngtcp2 0.12 probes on its own
    // schedule (no 600 s interval, step or black-hole cool-down to set), runs loss
    // detection with the RFC 9002 thresholds (3 packets, 9/8, 3) and starts BBR at ten
    // packets: it has no initial-window setting for the 240,000 bytes asked for.
    t.max_udp_payload = 1452;
    t.path_mtu_discovery = true;
    return t;
}

std::shared_ptr<const CertVerifier> server_cert_verifier(const ServerCertMode& mode,
                                                         std::shared_ptr<CertObservation> observation,
                                                         std::shared_ptr<const TrustAnchors> anchors) {
    switch (mode.tag) {
        case ServerCertMode::Tag::no_pin: return std::make_shared<PinnedVerifier>(std::move(observation), std::nullopt);
        case ServerCertMode::Tag::pin: return std::make_shared<PinnedVerifier>(std::move(observation), mode.pin);
        case ServerCertMode::Tag::built_in_roots: return std::make_shared<RootsVerifier>(std::move(anchors));
    }
    return nullptr;
}

Result<std::shared_ptr<quic::ClientConfig>> quic_client_config(const ServerCertMode& mode,
                                                               std::shared_ptr<CertObservation> observation,
                                                               std::shared_ptr<const TrustAnchors> anchors) {
    auto tls = quic::ClientTls::create(kServerAlpn, server_cert_verifier(mode, std::move(observation), std::move(anchors)));
    if (!tls) return std::unexpected(tls.error());
    return std::make_shared<quic::ClientConfig>(quic::ClientConfig{*tls, server_link_transport()});
}

}  // namespace tovrick::link
