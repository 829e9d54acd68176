#pragma once

#include <sys/socket.h>

namespace tovrick::platform {

// The few socket calls a UDP socket is made with, so that tests can stand in for a
// kernel that refuses IPv6, dual stack or large buffers.
class UdpSystem {
public:
    virtual ~UdpSystem() = default;
    virtual int socket(int domain, int type, int protocol) = 0;
    virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t len) = 0;
    virtual int getsockopt(int fd, int level, int name, void* value, socklen_t* len) = 0;
    virtual int bind(int fd, const sockaddr* addr, socklen_t len) = 0;
    virtual int close(int fd) = 0;
    // Linux caps a buffer request at rmem_max/wmem_max without refusing it and reports
    // twice the granted size (bookkeeping overhead) when read back.
    virtual bool reads_back_double() const = 0;
};

// The real kernel.
UdpSystem& system_udp();

}  // namespace tovrick::platform
