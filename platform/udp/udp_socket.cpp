#include "platform/udp/udp_socket.hpp"

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/trace.hpp"

namespace tovrick::platform {
namespace {

constexpr std::string_view kTarget = "tovrick_platform::udp";
std::atomic<bool> buffer_warning_given{false};

std::error_code last_error() { return {errno, std::system_category()}; }

void climb_ladder(UdpSystem& sys, int fd, int option) {
    for (std::size_t size : kUdpBufferLadder) {
        int value = static_cast<int>(size);
        if (sys.setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0) return;
    }
}

std::size_t read_buffer(UdpSystem& sys, int fd, int option) {
    int value = 0;
    socklen_t len = sizeof value;
    if (sys.getsockopt(fd, SOL_SOCKET, option, &value, &len) != 0 || value < 0) return 0;
    return static_cast<std::size_t>(value);
}

}  // namespace

UdpFd& UdpFd::operator=(UdpFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) sys_->close(fd_);
        fd_ = o.fd_;
        sys_ = o.sys_;
        o.fd_ = -1;
    }
    return *this;
}

UdpFd::~UdpFd() {
    if (fd_ >= 0) sys_->close(fd_);
}

int UdpFd::release() noexcept { return std::exchange(fd_, -1); }

std::expected<UdpFd, std::error_code> open_udp_socket(const boost::asio::ip::udp::endpoint& local,
                                                      bool dual_stack, UdpSystem& sys) {
    const int domain = local.address().is_v6() ? AF_INET6 : AF_INET;
    int raw = sys.socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (raw < 0) return std::unexpected(last_error());
    UdpFd fd(raw, sys);

    if (dual_stack) {
        int off = 0;
        if (sys.setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
            return std::unexpected(last_error());
    }
    climb_ladder(sys, fd.get(), SO_RCVBUF);
    climb_ladder(sys, fd.get(), SO_SNDBUF);

    if (sys.bind(fd.get(), local.data(), static_cast<socklen_t>(local.size())) != 0)
        return std::unexpected(last_error());

    std::size_t recv = read_buffer(sys, fd.get(), SO_RCVBUF);
    std::size_t send = read_buffer(sys, fd.get(), SO_SNDBUF);
    std::string host = local.address().to_string();
    std::string addr = (local.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(local.port());
    trace::debug(kTarget, "UDP socket buffers", {{"addr", addr}, {"recv", recv}, {"send", send}});

    // Linux grants silently less than asked, so the read-back is the only place a cap shows.
    const std::size_t divisor = sys.reads_back_double() ? 2 : 1;
    if (std::min(recv, send) / divisor < kUdpBufferWarnBelow && !buffer_warning_given.exchange(true)) {
        trace::warn(kTarget,
                    "the system capped the UDP socket buffers (Linux: raise net.core.rmem_max and "
                    "net.core.wmem_max to 8388608); high bitrates may drop packets",
                    {{"recv", recv}, {"send", send}});
    }
    return fd;
}

boost::asio::ip::udp::endpoint normalize_udp_addr(const boost::asio::ip::udp::endpoint& addr) {
    namespace ip = boost::asio::ip;
    if (!addr.address().is_v6()) return addr;
    ip::address_v6 v6 = addr.address().to_v6();
    if (v6.is_v4_mapped()) return {ip::make_address_v4(ip::v4_mapped, v6), addr.port()};
    return {ip::address_v6(v6.to_bytes()), addr.port()};
}

boost::asio::ip::udp::endpoint socket_form(const boost::asio::ip::udp::endpoint& target,
                                           const boost::asio::ip::udp::endpoint& local) {
    namespace ip = boost::asio::ip;
    if (local.address().is_v6() && target.address().is_v4())
        return {ip::make_address_v6(ip::v4_mapped, target.address().to_v4()), target.port()};
    return target;
}

namespace detail {
void reset_udp_buffer_warning() { buffer_warning_given.store(false); }
}  // namespace detail

}  // namespace tovrick::platform
