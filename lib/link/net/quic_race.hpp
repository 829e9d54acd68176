#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.hpp"
#include "link/net/quic_attempt.hpp"
#include "link/clock/clock.hpp"
#include "link/random/random.hpp"

namespace tovrick::link {

struct QuicRaceTarget {
    std::string server_name;  // TLS server name of every attempt
    std::string server_text;  // for "timed out connecting to …"
    ServerCertMode mode;
    std::shared_ptr<CertObservation> observation;  // the connection-wide mismatch flag
    std::shared_ptr<const TrustAnchors> anchors = TrustAnchors::built_in();
    platform::UdpSystem* udp = &platform::system_udp();
};

// One QUIC attempt per address, staggered, under one deadline; the losers' endpoints
// are closed.
boost::asio::awaitable<Result<QuicAttempt>> race_quic_addrs(boost::asio::any_io_executor executor, Clock& clock,
                                                            Random& random,
                                                            std::vector<boost::asio::ip::udp::endpoint> addresses,
                                                            Clock::duration deadline, QuicRaceTarget target);

}  // namespace tovrick::link
