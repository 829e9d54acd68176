// Received datagrams as the punch socket inspects them: any bytes, any stride, any sender.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "link/quic/punch_socket.hpp"

namespace ip = boost::asio::ip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static boost::asio::io_context io;
    static auto sock = std::make_shared<tovrick::link::quic::PunchSocket>(ip::udp::socket(io, ip::udp::v4()));
    static tovrick::link::quic::PunchToken token{0x74, 0x76, 0x70};
    static auto registration =
        sock->register_punch_listener(token, {ip::udp::endpoint(ip::make_address("127.0.0.1"), 1)});
    if (size < 3) return 0;
    const std::size_t stride = data[0] * 8u + data[1];
    const auto port = static_cast<unsigned short>(data[2]);
    sock->inspect({data + 3, size - 3}, stride, ip::udp::endpoint(ip::make_address("127.0.0.1"), port));
    // Drain reports so the channel never fills for good.
    while (registration.second->ready()) {
        registration.second->async_receive([](boost::system::error_code, ip::udp::endpoint) {});
        io.poll();
        io.restart();
    }
    return 0;
}
