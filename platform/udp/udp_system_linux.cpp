#include <unistd.h>

#include "platform/udp/udp_system.hpp"

namespace tovrick::platform {
namespace {

class LinuxUdp final : public UdpSystem {
public:
    int socket(int domain, int type, int protocol) override { return ::socket(domain, type, protocol); }
    int setsockopt(int fd, int level, int name, const void* value, socklen_t len) override {
        return ::setsockopt(fd, level, name, value, len);
    }
    int getsockopt(int fd, int level, int name, void* value, socklen_t* len) override {
        return ::getsockopt(fd, level, name, value, len);
    }
    int bind(int fd, const sockaddr* addr, socklen_t len) override { return ::bind(fd, addr, len); }
    int close(int fd) override { return ::close(fd); }
    bool reads_back_double() const override { return true; }
};

}  // namespace

UdpSystem& system_udp() {
    static LinuxUdp sys;
    return sys;
}

}  // namespace tovrick::platform
