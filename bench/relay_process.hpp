#pragma once

// A tovrick-relay of its own for a benchmark run, and a trivial forwarding process as
// the anchor the relay process is weighed against.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "link/trust/fingerprint.hpp"

namespace tovrick::bench {

// Started with `--threads threads`; SIGTERM and a wait at the end.
class RelayProcess {
public:
    explicit RelayProcess(unsigned threads);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    boost::asio::ip::tcp::endpoint wss;
    boost::asio::ip::udp::endpoint quic;
    link::Fingerprint fingerprint{};
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::filesystem::path state_;
};

// A child process that copies one TCP connection accepted at `tcp_at()` to `tcp_to`,
// and every UDP datagram it receives at `udp_at()` to `udp_to`: what a relay costs
// beyond one more process hop.
class ForwarderProcess {
public:
    ForwarderProcess(boost::asio::ip::tcp::endpoint tcp_to, boost::asio::ip::udp::endpoint udp_to);
    ~ForwarderProcess();
    ForwarderProcess(const ForwarderProcess&) = delete;
    ForwarderProcess& operator=(const ForwarderProcess&) = delete;

    boost::asio::ip::tcp::endpoint tcp_at() const { return tcp_at_; }
    boost::asio::ip::udp::endpoint udp_at() const { return udp_at_; }

private:
    pid_t pid_ = -1;
    boost::asio::ip::tcp::endpoint tcp_at_;
    boost::asio::ip::udp::endpoint udp_at_;
};

}  // namespace tovrick::bench
