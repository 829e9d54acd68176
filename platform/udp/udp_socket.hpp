#pragma once

#include <cstddef>
#include <expected>
#include <system_error>

#include <boost/asio/ip/udp.hpp>

#include "platform/udp/udp_system.hpp"

namespace tovrick::platform {

// Buffer sizes tried in turn, largest first, for the receive and then the send buffer.
inline constexpr std::size_t kUdpBufferLadder[] = {8388608, 4194304, 2097152, 1048576, 524288, 262144};
// Below this granted size high bitrates drop packets; warned about once per process.
inline constexpr std::size_t kUdpBufferWarnBelow = 4194304;

// An owned socket descriptor, closed on destruction unless released.
class UdpFd {
public:
    UdpFd() = default;
    UdpFd(int fd, UdpSystem& sys) : fd_(fd), sys_(&sys) {}
    UdpFd(UdpFd&& o) noexcept : fd_(o.fd_), sys_(o.sys_) { o.fd_ = -1; }
    UdpFd& operator=(UdpFd&& o) noexcept;
    ~UdpFd();

    int get() const noexcept { return fd_; }
    int release() noexcept;

private:
    int fd_ = -1;
    UdpSystem* sys_ = nullptr;
};

// A bound, non-blocking, close-on-exec UDP socket of the address's family with the
// largest buffers the system grants. `dual_stack` lets an IPv6 socket carry IPv4 too.
std::expected<UdpFd, std::error_code> open_udp_socket(const boost::asio::ip::udp::endpoint& local,
                                                      bool dual_stack, UdpSystem& sys = system_udp());

// ::ffff:a.b.c.d becomes a.b.c.d with the same port; any other IPv6 address loses its
// flow label and scope id.
boost::asio::ip::udp::endpoint normalize_udp_addr(const boost::asio::ip::udp::endpoint& addr);

// The form to send to from a socket bound to `local`: IPv4 targets become IPv4-mapped
// IPv6 addresses on an IPv6 socket.
boost::asio::ip::udp::endpoint socket_form(const boost::asio::ip::udp::endpoint& target,
                                           const boost::asio::ip::udp::endpoint& local);

namespace detail {
// Clears the once-per-process buffer warning; for tests.
void reset_udp_buffer_warning();
}

}  // namespace tovrick::platform
