#include "link/quic/punch_socket.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/udp/udp_socket.hpp"

namespace tovrick::link::quic {

namespace ip = boost::asio::ip;

PunchListenerGuard::~PunchListenerGuard() {
    if (socket_) socket_->drop_punch_listener(token_);
}

PunchSocket::PunchSocket(ip::udp::socket socket) : socket_(std::move(socket)) {}

ip::udp::endpoint PunchSocket::local_endpoint() const {
    boost::system::error_code ec;
    return socket_.local_endpoint(ec);
}

std::error_code PunchSocket::try_send(const ip::udp::endpoint& to, std::span<const std::uint8_t> payload) {
    boost::system::error_code ec;
    socket_.send_to(boost::asio::buffer(payload.data(), payload.size()), to, 0, ec);
    return ec;
}

std::error_code PunchSocket::try_send_batch(const ip::udp::endpoint& to, std::span<const std::uint8_t> payload,
                                            std::size_t segment) {
    if (payload.size() <= segment || !gso_) {
        for (std::size_t off = 0; off < payload.size(); off += segment)
            if (auto ec = try_send(to, payload.subspan(off, std::min(segment, payload.size() - off)))) return ec;
        return {};
    }
    iovec iov{const_cast<std::uint8_t*>(payload.data()), payload.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<void*>(static_cast<const void*>(to.data()));
    msg.msg_namelen = static_cast<socklen_t>(to.size());
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto seg = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
    if (::sendmsg(socket_.native_handle(), &msg, 0) >= 0) return {};
    const int err = errno;
    if (err == EIO || err == EINVAL || err == EOPNOTSUPP) {
        gso_ = false;  // no offload here: send them one by one from now on
        return try_send_batch(to, payload, segment);
    }
    return {err, std::system_category()};
}

bool PunchSocket::enable_receive_offload() {
    int on = 1;
    return ::setsockopt(socket_.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

std::error_code PunchSocket::try_receive(std::span<std::uint8_t> buffer, Received& out) {
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    sockaddr_storage from{};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(socket_.native_handle(), &msg, 0);
    if (n < 0) return {errno, std::system_category()};
    out.len = static_cast<std::size_t>(n);
    out.stride = out.len;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
            int gso = 0;
            std::memcpy(&gso, CMSG_DATA(cm), sizeof gso);
            if (gso > 0) out.stride = static_cast<std::size_t>(gso);
        }
    }
    out.from.resize(msg.msg_namelen);
    std::memcpy(out.from.data(), &from, msg.msg_namelen);
    return {};
}

void PunchSocket::inspect(std::span<const std::uint8_t> buffer, std::size_t stride, const ip::udp::endpoint& from) {
    if (buffer.size() != kTokenProbeLen && buffer.size() <= stride) return;
    const std::size_t step = std::max<std::size_t>(stride, 1);
    for (std::size_t off = 0; off < buffer.size(); off += step) {
        auto segment = buffer.subspan(off, std::min(step, buffer.size() - off));
        if (segment.size() == kTokenProbeLen && std::equal(kPunchMagic.begin(), kPunchMagic.end(), segment.begin()))
            on_probe(segment, from);
    }
}

void PunchSocket::on_probe(std::span<const std::uint8_t> probe, const ip::udp::endpoint& from) {
    std::lock_guard lock(mutex_);
    if (listeners_.empty()) return;
    PunchToken token;
    std::memcpy(token.data(), probe.data() + 4, token.size());
    auto it = listeners_.find(token);
    if (it == listeners_.end()) return;
    Listener& l = it->second;
    const ip::udp::endpoint source = platform::normalize_udp_addr(from);
    if (l.remaining == 0 || source.port() == 0 || l.known.empty()) return;
    if (std::find(l.known.begin(), l.known.end(), source) != l.known.end()) return;
    if (std::none_of(l.known.begin(), l.known.end(),
                     [&](const ip::udp::endpoint& k) { return k.address() == source.address(); }))
        return;
    l.known.push_back(source);
    --l.remaining;
    l.reports->try_send(boost::system::error_code{}, source);
}

std::pair<PunchListenerGuard, std::shared_ptr<PunchReports>> PunchSocket::register_punch_listener(
    const PunchToken& token, std::vector<ip::udp::endpoint> known) {
    auto reports = std::make_shared<PunchReports>(socket_.get_executor(), 2);
    std::shared_ptr<PunchReports> replaced;
    {
        std::lock_guard lock(mutex_);
        Listener& l = listeners_[token];
        replaced = std::exchange(l.reports, reports);
        l.known = std::move(known);
        l.remaining = 2;
    }
    if (replaced) replaced->close();
    return {PunchListenerGuard(shared_from_this(), token), reports};
}

void PunchSocket::drop_punch_listener(const PunchToken& token) {
    std::shared_ptr<PunchReports> dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = listeners_.find(token);
        if (it == listeners_.end()) return;
        dropped = std::move(it->second.reports);
        listeners_.erase(it);
    }
    dropped->close();
}

void PunchSocket::send_punch_probe(const ip::udp::endpoint& to, const std::optional<PunchToken>& token) {
    std::array<std::uint8_t, kTokenProbeLen> probe{};
    std::copy(kPunchMagic.begin(), kPunchMagic.end(), probe.begin());
    std::size_t len = kPunchMagic.size();
    if (token) {
        std::copy(token->begin(), token->end(), probe.begin() + 4);
        len = kTokenProbeLen;
    }
    boost::system::error_code ec;
    ip::udp::endpoint local = socket_.local_endpoint(ec);
    const ip::udp::endpoint dest = ec ? to : platform::socket_form(to, local);
    (void)try_send(dest, std::span(probe.data(), len));
}

std::size_t PunchSocket::listener_count() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

std::string PunchSocket::debug_text() const {
    return "PunchSocket { listeners: " + std::to_string(listener_count()) + " }";
}

}  // namespace tovrick::link::quic
