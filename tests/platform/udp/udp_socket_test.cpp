#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <netinet/in.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "base/trace_capture.hpp"
#include "link/net/quic_attempt.hpp"
#include "platform/udp/udp_socket.hpp"

namespace tovrick::link::test {
namespace {

namespace ip = boost::asio::ip;

// The real kernel behind knobs: a buffer cap (refused like some systems, or granted
// silently like Linux), no IPv6, or an IPv6-only option that can't be switched off.
class FakeUdp final : public platform::UdpSystem {
public:
    std::size_t cap = SIZE_MAX;
    bool refuse_above_cap = true;
    bool no_ipv6 = false;
    bool v6only_locked = false;
    std::map<int, std::size_t> granted;  // by option

    int socket(int domain, int type, int protocol) override {
        if (no_ipv6 && domain == AF_INET6) {
            errno = EAFNOSUPPORT;
            return -1;
        }
        return ::socket(domain, type, protocol);
    }
    int setsockopt(int fd, int level, int name, const void* value, socklen_t len) override {
        if (level == IPPROTO_IPV6 && name == IPV6_V6ONLY && v6only_locked) {
            errno = EPERM;
            return -1;
        }
        if (level == SOL_SOCKET && (name == SO_RCVBUF || name == SO_SNDBUF)) {
            std::size_t v = static_cast<std::size_t>(*static_cast<const int*>(value));
            if (v > cap && refuse_above_cap) {
                errno = ENOBUFS;
                return -1;
            }
            granted[name] = std::min(v, cap);
            return 0;
        }
        return ::setsockopt(fd, level, name, value, len);
    }
    int getsockopt(int fd, int level, int name, void* value, socklen_t* len) override {
        if (level == SOL_SOCKET && granted.contains(name)) {
            *static_cast<int*>(value) = static_cast<int>(granted[name] * 2);
            return 0;
        }
        return ::getsockopt(fd, level, name, value, len);
    }
    int bind(int fd, const sockaddr* addr, socklen_t len) override { return ::bind(fd, addr, len); }
    int close(int fd) override { return ::close(fd); }
    bool reads_back_double() const override { return true; }
};

constexpr std::string_view kCapWarning =
    "the system capped the UDP socket buffers (Linux: raise net.core.rmem_max and net.core.wmem_max to "
    "8388608); high bitrates may drop packets";

TEST(UdpSocket, BufferLadderAndItsOnceWarning) {
    struct Case {
        const char* what;
        std::size_t cap;
        bool refuse;
        std::size_t expect_granted;
        bool warns;
    } cases[] = {
        {"no cap", SIZE_MAX, true, 8388608, false},
        {"refused above 2 MiB", 2097152, true, 2097152, true},
        {"silently capped at 4 MiB", 4194304, false, 4194304, false},
        {"silently capped at 1 MiB", 1048576, false, 1048576, true},
        {"everything refused", 1000, true, 0, false},
    };
    for (const auto& c : cases) {
        platform::detail::reset_udp_buffer_warning();
        FakeUdp sys;
        sys.cap = c.cap;
        sys.refuse_above_cap = c.refuse;
        trace::Capture capture(trace::Level::debug);
        // Two sockets: the warning, when due, comes once.
        for (int i = 0; i < 2; ++i) {
            auto fd = platform::open_udp_socket(ip::udp::endpoint(ip::make_address("127.0.0.1"), 0), false, sys);
            ASSERT_TRUE(fd.has_value()) << c.what;
        }
        if (c.expect_granted) {
            EXPECT_EQ(sys.granted[SO_RCVBUF], c.expect_granted) << c.what;
            EXPECT_EQ(sys.granted[SO_SNDBUF], c.expect_granted) << c.what;
        } else {
            EXPECT_TRUE(sys.granted.empty()) << c.what;
        }
        EXPECT_EQ(capture.with_message("UDP socket buffers").size(), 2u) << c.what;
        // A kernel that refused every size keeps its own (the real one reads back its default).
        if (c.expect_granted) {
            EXPECT_EQ(capture.with_message(kCapWarning).size(), c.warns ? 1u : 0u) << c.what;
        }
    }
}

TEST(UdpSocket, SocketIsNonBlockingAndCloseOnExec) {
    auto fd = platform::open_udp_socket(ip::udp::endpoint(ip::make_address("127.0.0.1"), 0), false);
    ASSERT_TRUE(fd.has_value());
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK);
}

TEST(UdpSocket, MappedAddressesAreNormalised) {
    auto mapped = ip::udp::endpoint(ip::make_address("::ffff:192.0.2.7"), 4000);
    EXPECT_EQ(platform::normalize_udp_addr(mapped), ip::udp::endpoint(ip::make_address("192.0.2.7"), 4000));
    auto scoped = ip::udp::endpoint(ip::make_address("fe80::1%1"), 5);
    EXPECT_EQ(platform::normalize_udp_addr(scoped).address().to_v6().scope_id(), 0u);
    auto local6 = ip::udp::endpoint(ip::address_v6::any(), 1);
    EXPECT_EQ(platform::socket_form(ip::udp::endpoint(ip::make_address("192.0.2.7"), 9), local6).address(),
              ip::make_address("::ffff:192.0.2.7"));
}

TEST(PunchSocketBind, DualStackFirstThenTheTargetsFamily) {
    boost::asio::io_context io;
    struct Case {
        const char* what;
        bool no_ipv6;
        bool v6only_locked;
        bool target_v6;
        bool expect_v6;
    } cases[] = {
        {"dual stack", false, false, false, true},
        {"no IPv6, IPv4 target", true, false, false, false},
        {"IPv6-only locked, IPv6 target", false, true, true, true},
        {"IPv6-only locked, IPv4 target", false, true, false, false},
    };
    for (const auto& c : cases) {
        FakeUdp sys;
        sys.no_ipv6 = c.no_ipv6;
        sys.v6only_locked = c.v6only_locked;
        auto punch = bind_punch_socket(io.get_executor(), c.target_v6, sys);
        ASSERT_TRUE(punch.has_value()) << c.what;
        auto local = (*punch)->local_endpoint();
        EXPECT_EQ(local.address().is_v6(), c.expect_v6) << c.what;
        EXPECT_NE(local.port(), 0) << c.what;
    }
    FakeUdp none;
    none.no_ipv6 = true;
    EXPECT_FALSE(bind_punch_socket(io.get_executor(), true, none).has_value());
}

}  // namespace
}  // namespace tovrick::link::test
