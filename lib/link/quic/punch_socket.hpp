#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/udp.hpp>

namespace tovrick::link::quic {

using PunchToken = std::array<std::uint8_t, 16>;
inline constexpr std::array<std::uint8_t, 4> kPunchMagic = {0x00, 0x74, 0x76, 0x70};
inline constexpr std::size_t kTokenProbeLen = 20;

// New source addresses of a listener's peer, at most two, in arrival order.
using PunchReports =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, boost::asio::ip::udp::endpoint)>;

class PunchSocket;

// Removes its listener when dropped (unless a newer registration replaced it, which
// it then removes).
class PunchListenerGuard {
public:
    PunchListenerGuard(std::shared_ptr<PunchSocket> socket, const PunchToken& token)
        : socket_(std::move(socket)), token_(token) {}
    PunchListenerGuard(PunchListenerGuard&&) noexcept = default;
    PunchListenerGuard& operator=(PunchListenerGuard&&) noexcept = default;
    ~PunchListenerGuard();

private:
    std::shared_ptr<PunchSocket> socket_;
    PunchToken token_;
};

// The UDP socket under a QUIC endpoint. The endpoint sends and receives through it; the
// direct path sends punch probes from the same socket (so from the address the server
// saw) and learns the new ports its peer's probes come from.
class PunchSocket : public std::enable_shared_from_this<PunchSocket> {
public:
    explicit PunchSocket(boost::asio::ip::udp::socket socket);

    boost::asio::ip::udp::socket& socket() { return socket_; }
    boost::asio::ip::udp::endpoint local_endpoint() const;
    // One datagram, never waiting; would-block comes back as an error.
    std::error_code try_send(const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> payload);
    // Back-to-back datagrams of `segment` bytes (the last may be shorter) in one call,
    // through UDP segmentation offload where the kernel has it.
    std::error_code try_send_batch(const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> payload,
                                   std::size_t segment);
    // Asks the kernel to coalesce received datagrams of one sender (read back by
    // `receive`); false when it can't.
    bool enable_receive_offload();
    // One receive, never waiting: bytes, sender and the segment stride (the length when
    // nothing was coalesced). Would-block comes back as an error.
    struct Received {
        std::size_t len = 0;
        std::size_t stride = 0;
        boost::asio::ip::udp::endpoint from;
    };
    std::error_code try_receive(std::span<std::uint8_t> buffer, Received& out);

    // The receive hook: looks at every received buffer for token probes. `stride` is the
    // segment size of a batch of datagrams of one sender delivered back to back.
    void inspect(std::span<const std::uint8_t> buffer, std::size_t stride, const boost::asio::ip::udp::endpoint& from);

    std::pair<PunchListenerGuard, std::shared_ptr<PunchReports>> register_punch_listener(
        const PunchToken& token, std::vector<boost::asio::ip::udp::endpoint> known);
    // A 20-byte token probe with a token, else the 4-byte short probe. Errors are dropped.
    void send_punch_probe(const boost::asio::ip::udp::endpoint& to, const std::optional<PunchToken>& token);

    std::size_t listener_count() const;
    std::string debug_text() const;

private:
    friend class PunchListenerGuard;
    struct Listener {
        std::vector<boost::asio::ip::udp::endpoint> known;
        std::shared_ptr<PunchReports> reports;
        unsigned remaining = 2;
    };
    void drop_punch_listener(const PunchToken& token);
    void on_probe(std::span<const std::uint8_t> probe, const boost::asio::ip::udp::endpoint& from);

    boost::asio::ip::udp::socket socket_;
    bool gso_ = true;  // cleared when the kernel refuses segmentation offload
    mutable std::mutex mutex_;
    std::map<PunchToken, Listener> listeners_;
};

}  // namespace tovrick::link::quic
