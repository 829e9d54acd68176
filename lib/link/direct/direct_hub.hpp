#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "link/quic/endpoint.hpp"
#include "link/trust/fingerprint.hpp"

namespace tovrick::link {

inline constexpr const char* kDirectAlpn = "tovrick-direct/1";
inline constexpr std::size_t kDirectHandlerSlots = 8;
// Connections held for a registration that has not come yet, over all sessions.
inline constexpr std::size_t kDirectParkedMax = 8;
// Anyone who reaches the punched port can start a handshake: at most one per handler
// slot, past half of them only from a proven address, and each well within a round.
inline constexpr quic::HandshakeLimits kDirectHandshakes{kDirectHandlerSlots / 2, kDirectHandlerSlots,
                                                         std::chrono::seconds(5)};

// Hands one direct connection to the session that registered its client certificate.
using DirectDelivery = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                          std::shared_ptr<quic::Connection>)>;

// What the host's direct endpoint is made from: the QUIC side of a control connection.
// A fallback (WebSocket) control connection has no endpoint or socket.
struct DirectEndpointSource {
    std::shared_ptr<quic::Endpoint> endpoint;
    std::shared_ptr<quic::PunchSocket> punch;
    std::shared_ptr<quic::Connection> server;
};

// The direct endpoint of one control connection, shared by its accept loop and by the
// direct-path tasks of its sessions.
class DirectHub {
public:
    DirectHub(const Fingerprint& fp, DirectEndpointSource source) : fingerprint_(fp), source_(std::move(source)) {}

    const Fingerprint& fingerprint() const { return fingerprint_; }
    const std::shared_ptr<quic::Endpoint>& endpoint() const { return source_.endpoint; }
    const std::shared_ptr<quic::PunchSocket>& punch() const { return source_.punch; }
    const std::shared_ptr<quic::Connection>& server() const { return source_.server; }

    // While a guard lives, incoming attempts are admitted.
    class WaitGuard {
    public:
        explicit WaitGuard(std::shared_ptr<DirectHub> hub) : hub_(std::move(hub)) {}
        WaitGuard(WaitGuard&&) noexcept = default;
        WaitGuard& operator=(WaitGuard&&) noexcept = default;
        ~WaitGuard();

    private:
        std::shared_ptr<DirectHub> hub_;
    };
    static WaitGuard begin_direct_wait(const std::shared_ptr<DirectHub>& hub);

    // A one-slot channel for the connection whose client certificate has `peer`; a second
    // registration of the same fingerprint replaces (and closes) the first.
    std::shared_ptr<DirectDelivery> register_direct_session(const Fingerprint& peer);
    void unregister_direct_session(const Fingerprint& peer);

    // Holds a connection that came before its session registered, while a round waits;
    // the registration takes it. False when it can't be held (no round waits, or full).
    bool park_direct_connection(const Fingerprint& peer, std::shared_ptr<quic::Connection> conn);

    std::size_t waiting() const;
    std::shared_ptr<DirectDelivery> session_for(const Fingerprint& peer) const;

private:
    Fingerprint fingerprint_;
    DirectEndpointSource source_;
    mutable std::mutex mutex_;
    std::map<Fingerprint, std::shared_ptr<DirectDelivery>> sessions_;
    std::map<Fingerprint, std::shared_ptr<quic::Connection>> parked_;
    std::size_t waiting_ = 0;
};

// "bad direct path certificate: " + cause.
Error bad_direct_cert_error(const Error& cause);

// Turns the control connection's endpoint into the direct path's server: a fresh
// certificate, "tovrick-direct/1", a mandatory client certificate (accepted whatever it
// is: the fingerprint picks the session). Nothing when the control connection has no
// QUIC endpoint or when the certificate can't be made (a warning says so).
std::shared_ptr<DirectHub> start_direct_endpoint(const DirectEndpointSource& source,
                                                 const quic::HandshakeLimits& limits = kDirectHandshakes);

// The controller's configuration towards a host: its own certificate, and only the host
// certificate with the offered fingerprint accepted.
Result<std::shared_ptr<quic::ClientConfig>> direct_client_config(const quic::CertifiedKey& own,
                                                                 const Fingerprint& host);

}  // namespace tovrick::link
