#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "link/random/random.hpp"
#include "link/relay/relay_connection.hpp"
#include "link/trust/tls_trust.hpp"
#include "link/trust/server_cert_mode.hpp"
#include "link/trust/trust_anchors.hpp"

namespace tovrick::link {

inline constexpr std::string_view kRelayPath = "/zr-relay/v1";
inline constexpr std::size_t kWsMessageLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kWsBufferBytes = 128 * 1024;

struct WssConnection {
    std::shared_ptr<RelayConnection> relay;
    std::optional<Fingerprint> fingerprint;  // absent when built-in roots decided
};

struct WssTarget {
    std::string tls_name;     // host name, or "tovrick" for an address given as an IP
    std::string server_text;  // host and port without scheme: the URL and Host header
    // Decided by the same verifiers as the QUIC side (`client_tls_config`).
    ServerCertMode mode;
    // The connection-wide observation; only its mismatch flag is written here.
    std::shared_ptr<CertObservation> observation;
    std::shared_ptr<Clock> clock;
    // The anchors of mode 2; tests bring their own.
    std::shared_ptr<const TrustAnchors> anchors = TrustAnchors::built_in();
    // Breaks ties between attempts that end at the same moment.
    std::shared_ptr<Random> random = system_random();
};

// One attempt: TCP, TLS 1.3 with ALPN "http/1.1", the upgrade to "/zr-relay/v1", then
// the relay connection's tasks on a strand of `executor`.
boost::asio::awaitable<Result<WssConnection>> connect_wss(boost::asio::any_io_executor executor,
                                                          boost::asio::ip::tcp::endpoint address, WssTarget target);

// Tries every address, the next one 250 ms after the last began or at once after a
// failure, and returns the first success.
boost::asio::awaitable<Result<WssConnection>> race_wss_addrs(boost::asio::any_io_executor executor,
                                                             std::vector<boost::asio::ip::tcp::endpoint> addresses,
                                                             std::chrono::milliseconds deadline, WssTarget target);

// The server end: accepts TLS 1.3 WebSocket connections at "/zr-relay/v1" and hands
// each one, as a relay connection, to `on_connection` with the peer's address.
class WssListener {
public:
    using Handler = std::function<void(std::shared_ptr<RelayConnection>, boost::asio::ip::tcp::endpoint)>;

    static Result<std::shared_ptr<WssListener>> start(boost::asio::any_io_executor executor,
                                                      boost::asio::ip::tcp::endpoint at, const PemIdentity& identity,
                                                      std::shared_ptr<Clock> clock, Handler on_connection,
                                                      RelayTimings timings = {});
    // Hands the connections out over `shards` in turn (each an io_context's executor), so
    // that each one stays on one context; the acceptor runs on the first.
    static Result<std::shared_ptr<WssListener>> start(std::vector<boost::asio::any_io_executor> shards,
                                                      boost::asio::ip::tcp::endpoint at, const PemIdentity& identity,
                                                      std::shared_ptr<Clock> clock, Handler on_connection,
                                                      RelayTimings timings = {});
    boost::asio::ip::tcp::endpoint local_endpoint() const;
    void stop();

    struct State;
    explicit WssListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& e);

}  // namespace tovrick::link
