#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "base/error.hpp"
#include "link/quic/connection.hpp"
#include "link/quic/handshake_watch.hpp"
#include "link/quic/punch_socket.hpp"

namespace tovrick::link::quic {

class Endpoint;

// A client's first packet at an endpoint with a server configuration, waiting for the
// application to take it or turn it away. Dropping it untouched refuses it.
class Incoming {
public:
    Incoming(Incoming&&) noexcept = default;
    Incoming& operator=(Incoming&&) noexcept = default;
    ~Incoming();

    boost::asio::ip::udp::endpoint remote_address() const;
    // Starts the server side of the connection; the handshake runs on.
    Result<std::shared_ptr<Connection>> accept();
    // Answers with CONNECTION_CLOSE(CONNECTION_REFUSED); nothing is kept.
    void refuse();

private:
    friend class Endpoint;
    Incoming() = default;
    std::shared_ptr<Endpoint> ep_;
    ngtcp2_pkt_hd hd_{};
    AddressProof proof_;
    std::vector<std::uint8_t> packet_;
    boost::asio::ip::udp::endpoint from_;
};

// A QUIC endpoint on one UDP socket: client connections, and an optional server
// configuration, whose handshake limits it keeps: past them a new client must first
// answer a Retry, and then is refused; a handshake past its deadline is closed. All its
// connections run on its strand: `connect`, `accept` and every connection and stream
// operation are called there, other threads post onto it (`set_server_config` and
// `close` do that themselves). Endpoints created on one `Strand` share it; any other
// executor gets a strand of its own. Close it explicitly: its receive loop keeps it
// alive until then.
class Endpoint : public std::enable_shared_from_this<Endpoint> {
public:
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;

    static Result<std::shared_ptr<Endpoint>> create(const boost::asio::any_io_executor& ex,
                                                    std::shared_ptr<PunchSocket> socket);
    ~Endpoint();

    const Strand& executor() const { return strand_; }
    const std::shared_ptr<PunchSocket>& socket() const { return socket_; }
    boost::asio::ip::udp::endpoint local_endpoint() const { return local_; }

    // From now on the endpoint accepts connections; none: it refuses them.
    void set_server_config(std::shared_ptr<const ServerConfig> config);

    Result<std::shared_ptr<Connection>> connect(const boost::asio::ip::udp::endpoint& remote,
                                                std::string_view server_name,
                                                std::shared_ptr<const ClientConfig> config);
    // The next connection attempt; none once the endpoint is closed.
    boost::asio::awaitable<std::optional<Incoming>> accept();

    // Closes every connection (code 0) and the socket, on the strand.
    void close();
    std::size_t connection_count() const;

private:
    friend class Connection;
    friend class Incoming;

    Endpoint(const boost::asio::any_io_executor& ex, std::shared_ptr<PunchSocket> socket);
    boost::asio::awaitable<void> receive_loop();
    void dispatch(std::span<const std::uint8_t> pkt, const boost::asio::ip::udp::endpoint& from,
                  std::vector<std::shared_ptr<Connection>>& touched);
    void refuse(const ngtcp2_pkt_hd& hd, const boost::asio::ip::udp::endpoint& from,
                std::uint64_t code = NGTCP2_CONNECTION_REFUSED);
    // What the Initial's token proves; none when it carries a Retry token that is not ours
    // or too old.
    std::optional<AddressProof> check_token(const ngtcp2_pkt_hd& hd, const boost::asio::ip::udp::endpoint& from);
    void send_retry(const ngtcp2_pkt_hd& hd, const boost::asio::ip::udp::endpoint& from);
    void offer_token(ngtcp2_conn* conn, const boost::asio::ip::udp::endpoint& remote);

    void register_cid(const Cid& cid, const std::shared_ptr<Connection>& conn);
    void unregister_cid(const Cid& cid);
    // Sends packets of `segment` bytes (the last may be shorter) now, or reports
    // would-block so the caller can wait for writability.
    std::error_code send(const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> pkts,
                         std::size_t segment);
    void when_writable(std::shared_ptr<Connection> conn);
    const std::array<std::uint8_t, 32>& reset_secret() const { return reset_secret_; }
    // Whether the calling thread runs a handler of the endpoint's execution context that
    // is not one of its strand's. A thread running none of them passes: the owner between
    // runs, or the context's shutdown destroying what its handlers held.
    bool called_off_strand() const;

    Strand strand_;
    std::shared_ptr<PunchSocket> socket_;
    boost::asio::ip::udp::endpoint local_;
    std::array<std::uint8_t, 32> reset_secret_{};
    std::array<std::uint8_t, 32> token_secret_{};
    std::shared_ptr<HandshakeWatch> handshakes_;
    std::shared_ptr<const ServerConfig> server_config_;
    std::unordered_map<Cid, std::shared_ptr<Connection>> conns_;
    std::unordered_map<Cid, bool> pending_;  // original DCIDs of unanswered attempts
    std::deque<Incoming> incoming_;
    Signal incoming_signal_;
    std::vector<std::shared_ptr<Connection>> writable_waiters_;
    bool waiting_writable_ = false;
    bool closed_ = false;
};

}  // namespace tovrick::link::quic
