#pragma once

// The first packet of a real client's QUIC handshake, caught on a socket of the test's
// own before it reaches anyone: a stranger can send it again and again, and never answer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <boost/asio/dispatch.hpp>

#include "link/quic/endpoint.hpp"

namespace tovrick::testing_support {

inline std::vector<std::uint8_t> captured_initial(boost::asio::io_context& io,
                                                  std::shared_ptr<const link::quic::ClientConfig> config) {
    namespace asio = boost::asio;
    using namespace std::chrono_literals;
    const auto loopback = asio::ip::make_address("127.0.0.1");
    asio::ip::udp::socket trap(io, {loopback, 0});
    asio::ip::udp::socket socket(io, {loopback, 0});
    auto endpoint = *link::quic::Endpoint::create(io.get_executor(),
                                                  std::make_shared<link::quic::PunchSocket>(std::move(socket)));
    std::vector<std::uint8_t> packet(2048);
    // By value: when the context does not run it in time, the connect runs after this returns.
    asio::dispatch(endpoint->executor(), [endpoint, to = trap.local_endpoint(), config] {
        (void)endpoint->connect(to, "tovrick", config);
    });
    for (int i = 0; i < 500 && trap.available() == 0; ++i) io.run_for(10ms);
    asio::ip::udp::endpoint from;
    packet.resize(trap.available() ? trap.receive_from(asio::buffer(packet), from) : 0);
    endpoint->close();
    io.run_for(20ms);
    return packet;
}

// How many of the datagrams waiting on `socket` are QUIC v1 Retry packets; the others
// are counted in `others`. Reads them all.
inline std::size_t take_retries(boost::asio::ip::udp::socket& socket, std::size_t* others = nullptr) {
    std::size_t retries = 0;
    std::vector<std::uint8_t> buf(2048);
    while (socket.available() > 0) {
        boost::asio::ip::udp::endpoint from;
        const std::size_t n = socket.receive_from(boost::asio::buffer(buf), from);
        if (n > 0 && (buf[0] & 0xf0) == 0xf0) ++retries;
        else if (others) ++*others;
    }
    return retries;
}

}  // namespace tovrick::testing_support
