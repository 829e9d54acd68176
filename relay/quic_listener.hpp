#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include <functional>
#include <memory>

#include "base/error.hpp"
#include "link/quic/endpoint.hpp"
#include "link/trust/tls_trust.hpp"

namespace tovrick::relay {

inline constexpr const char* kRelayAlpn = "tovrick/1";

// The server's QUIC transport: datagrams on, room for the relayed streams of one client.
link::quic::TransportConfig relay_transport(std::size_t max_streams);

// Accepts QUIC connections with ALPN "tovrick/1" on one UDP socket and hands each one,
// once its handshake is done, to `on_connection` on the endpoint's strand.
class QuicListener {
public:
    using Handler = std::function<void(std::shared_ptr<link::quic::Connection>, boost::asio::ip::udp::endpoint)>;

    static Result<std::shared_ptr<QuicListener>> start(boost::asio::any_io_executor executor,
                                                       boost::asio::ip::udp::endpoint at,
                                                       const link::PemIdentity& identity,
                                                       link::quic::TransportConfig transport, Handler on_connection,
                                                       link::quic::HandshakeLimits limits = {});
    ~QuicListener();

    boost::asio::ip::udp::endpoint local_endpoint() const { return endpoint_->local_endpoint(); }
    const link::quic::Endpoint::Strand& executor() const { return endpoint_->executor(); }
    void stop();

private:
    explicit QuicListener(std::shared_ptr<link::quic::Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}
    std::shared_ptr<link::quic::Endpoint> endpoint_;
};

}  // namespace tovrick::relay
