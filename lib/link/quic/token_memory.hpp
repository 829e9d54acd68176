#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace tovrick::link::quic {

// The address-validation tokens servers handed this process (NEW_TOKEN), each kept for
// the next connection to the same server address so that it skips the server's Retry.
// Endpoints live only as long as their connections, so the memory is the process's.
class TokenMemory {
public:
    static constexpr std::size_t kMaxServers = 32;
    static constexpr std::size_t kMaxTokenLen = 256;

    static TokenMemory& process();

    void remember(const boost::asio::ip::udp::endpoint& server, std::span<const std::uint8_t> token);
    // The server's token, given out once (a reused token would link two connections);
    // empty when there is none.
    std::vector<std::uint8_t> take(const boost::asio::ip::udp::endpoint& server);

private:
    std::mutex mutex_;
    std::deque<std::pair<boost::asio::ip::udp::endpoint, std::vector<std::uint8_t>>> tokens_;  // oldest first
};

}  // namespace tovrick::link::quic
