#pragma once

#include <memory>
#include <optional>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/quic/endpoint.hpp"
#include "link/trust/server_cert_mode.hpp"
#include "link/trust/trust_anchors.hpp"
#include "platform/udp/udp_system.hpp"

namespace tovrick::link {

// One won QUIC connection to the server, with what it runs on. Whoever keeps it last
// closes the endpoint (Endpoint::close).
struct QuicAttempt {
    std::shared_ptr<quic::Connection> connection;
    std::shared_ptr<quic::Endpoint> endpoint;
    std::shared_ptr<quic::PunchSocket> punch;
    std::optional<Fingerprint> fingerprint;  // present in modes 0 and 1
};

// A dual-stack [::]:0 socket, else one of the target's family, wrapped for punching.
std::expected<std::shared_ptr<quic::PunchSocket>, std::error_code> bind_punch_socket(
    const boost::asio::any_io_executor& ex, bool target_is_ipv6, platform::UdpSystem& sys = platform::system_udp());

// One attempt on its own socket and endpoint. The caller bounds it with its deadline;
// a failed or cancelled attempt closes its endpoint and socket.
boost::asio::awaitable<Result<QuicAttempt>> connect_quic_addr(
    boost::asio::ip::udp::endpoint addr, std::string server_name, ServerCertMode mode,
    std::shared_ptr<CertObservation> connection_observation,
    std::shared_ptr<const TrustAnchors> anchors = TrustAnchors::built_in(),
    platform::UdpSystem& udp = platform::system_udp());

}  // namespace tovrick::link
