#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/error.hpp"
#include "link/quic/connection_close.hpp"
#include "link/quic/handshake_limits.hpp"
#include "link/quic/signal.hpp"
#include "link/quic/stream.hpp"
#include "link/quic/tls_context.hpp"
#include "link/quic/transport_config.hpp"
#include "link/stream/stream_error.hpp"

namespace tovrick::link::quic {

class Endpoint;

struct ClientConfig {
    std::shared_ptr<const ClientTls> tls;
    TransportConfig transport;
};

struct ServerConfig {
    std::shared_ptr<const ServerTls> tls;
    TransportConfig transport;
    HandshakeLimits handshakes;
};

// How a server connection's client proved its address before the handshake: a Retry
// (the connection id the client first chose, and the token), a token from an earlier
// connection, or not at all.
struct AddressProof {
    std::optional<ngtcp2_cid> original_dcid;
    std::vector<std::uint8_t> token;
};

using Cid = std::string;  // connection id bytes, the key of the endpoint's map

// One QUIC connection on an endpoint. Every member runs on the endpoint's strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Until the handshake has finished, or why it did not.
    boost::asio::awaitable<Result<void>> handshake();

    // Waits while the peer's stream limit is reached.
    boost::asio::awaitable<std::expected<SendStream, StreamWriteError>> open_uni(std::int32_t priority = 0);
    boost::asio::awaitable<std::expected<std::pair<SendStream, RecvStream>, StreamWriteError>> open_bi(
        std::int32_t priority = 0);
    // The next stream the peer opened; a lost connection ends the wait.
    boost::asio::awaitable<std::expected<RecvStream, StreamReadError>> accept_uni();
    boost::asio::awaitable<std::expected<std::pair<SendStream, RecvStream>, StreamReadError>> accept_bi();

    // Queued without waiting; when the send buffer is full the oldest datagrams make room.
    std::expected<void, DatagramError> send_datagram(std::vector<std::uint8_t> payload);
    // Bytes the datagram send buffer can take before older datagrams are dropped.
    std::size_t datagram_send_room() const;
    // The largest payload the peer and the path take now; none when datagrams are off.
    std::optional<std::size_t> max_datagram_size() const;
    boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, DatagramError>> recv_datagram();

    // Application close with a code and a reason.
    void close(std::uint64_t code, std::string_view reason);
    // Until the connection has ended; its close record.
    boost::asio::awaitable<ConnectionClose> closed();

    const std::optional<ConnectionClose>& close_record() const { return close_; }
    ConnectionPhase phase() const { return phase_; }
    bool is_server() const { return server_; }
    boost::asio::ip::udp::endpoint remote_address() const;  // normalised
    std::vector<std::vector<std::uint8_t>> peer_certificates() const { return tls_session_.peer_certificates(); }
    std::string alpn() const { return tls_session_.selected_alpn(); }

private:
    friend class Endpoint;
    friend class Incoming;
    friend class SendStream;
    friend class RecvStream;
    friend struct ConnectionCallbacks;

    Connection(std::shared_ptr<Endpoint> ep, bool server, const TransportConfig& transport,
               boost::asio::ip::udp::endpoint remote);

    static Result<std::shared_ptr<Connection>> make_client(std::shared_ptr<Endpoint> ep,
                                                           const boost::asio::ip::udp::endpoint& remote,
                                                           std::string_view server_name,
                                                           std::shared_ptr<const ClientConfig> config);
    static Result<std::shared_ptr<Connection>> make_server(std::shared_ptr<Endpoint> ep, const ngtcp2_pkt_hd& hd,
                                                           const boost::asio::ip::udp::endpoint& remote,
                                                           std::shared_ptr<const ServerConfig> config,
                                                           const AddressProof& proof);
    // `proof` only for a server connection.
    Result<void> init_ngtcp2(const ngtcp2_cid& dcid, const ngtcp2_cid& scid, const ngtcp2_pkt_hd* client_initial,
                             const AddressProof* proof);

    // Endpoint side.
    void on_packet(std::span<const std::uint8_t> pkt);
    void flush();
    void abandon(ConnectionClose why);

    // ngtcp2 callbacks.
    int on_stream_data(std::int64_t id, std::uint32_t flags, std::span<const std::uint8_t> data);
    int on_stream_open(std::int64_t id);
    int on_stream_close(std::int64_t id, std::uint32_t flags, std::uint64_t code);
    int on_stream_reset(std::int64_t id, std::uint64_t code);
    int on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len);
    int on_extend_stream_data(std::int64_t id);
    int on_datagram(std::span<const std::uint8_t> data);
    int on_handshake_completed();
    int on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len);
    int on_remove_cid(const ngtcp2_cid* cid);

    // Streams.
    std::shared_ptr<StreamState> add_stream(std::int64_t id);
    void schedule(StreamState& s);
    void unschedule(StreamState& s);
    std::shared_ptr<StreamState> next_scheduled();
    void rotate(StreamState& s);
    boost::asio::awaitable<std::expected<std::shared_ptr<StreamState>, StreamWriteError>> open_stream(bool bidi,
                                                                                                       std::int32_t prio);
    boost::asio::awaitable<std::expected<void, StreamWriteError>> write_chunk(StreamState& s,
                                                                                std::vector<std::uint8_t> chunk);
    std::expected<void, StreamWriteError> finish(StreamState& s);
    std::expected<void, StreamWriteError> reset(StreamState& s, std::uint32_t code);
    void set_priority(StreamState& s, std::int32_t prio);
    boost::asio::awaitable<std::expected<std::size_t, StreamReadError>> read_some(StreamState& s,
                                                                                    std::span<std::uint8_t> buf);
    void stop(StreamState& s, std::uint32_t code);
    void return_stream_credit(StreamState& s);
    std::optional<StreamWriteError> write_error(const StreamState& s) const;
    bool send_acked(const StreamState& s) const;

    // Writing.
    bool write_datagrams(std::uint8_t* buf, std::size_t cap, std::size_t& len, ngtcp2_path* path);
    bool write_packets();
    void account_handed(StreamState& s, std::size_t len, bool fin);
    bool send_packet(std::span<const std::uint8_t> pkts, std::size_t segment);
    bool add_to_batch(std::size_t len);
    bool send_batch();
    void schedule_flush();
    void arm_timer();
    void on_timer();
    void fail_connection(int liberr);
    void enter_closing(std::vector<std::uint8_t> close_pkt, ConnectionClose why);
    void enter_draining(ConnectionClose why);
    void start_drain_timer();
    void finalize();
    void wake_all();
    ConnectionClose peer_close_record() const;
    std::string lost_text() const;
    std::uint64_t now() const;
    ngtcp2_path path() const;
    // Debug builds stop a call from off the endpoint's strand: it would race the protocol
    // machine once the connection's users run on a thread pool.
    void check_strand() const;

    std::shared_ptr<Endpoint> ep_;
    bool server_;
    TransportConfig transport_;
    boost::asio::ip::udp::endpoint remote_;  // as the socket sees it
    boost::asio::ip::udp::endpoint local_;
    ngtcp2_conn* conn_ = nullptr;
    TlsSessionContext tls_ctx_;
    TlsSession tls_session_;
    std::shared_ptr<const void> config_keepalive_;  // keeps the TLS credentials alive
    std::string expected_alpn_;
    std::vector<Cid> cids_;

    ConnectionPhase phase_ = ConnectionPhase::handshaking;
    std::optional<ConnectionClose> close_;
    std::vector<std::uint8_t> close_pkt_;
    std::uint64_t closing_packets_ = 0;  // received while closing

    std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams_;
    std::map<std::int32_t, std::deque<std::int64_t>, std::greater<>> schedule_;
    std::deque<std::shared_ptr<StreamState>> incoming_uni_;
    std::deque<std::shared_ptr<StreamState>> incoming_bi_;

    std::deque<std::vector<std::uint8_t>> dgram_out_;
    std::size_t dgram_out_bytes_ = 0;
    std::deque<std::vector<std::uint8_t>> dgram_in_;
    std::size_t dgram_in_bytes_ = 0;

    std::vector<std::uint8_t> blocked_pkt_;  // packets the socket would not take yet
    std::size_t blocked_segment_ = 0;
    std::vector<std::uint8_t> batch_;  // packets of one flush, sent with segmentation offload
    std::size_t batch_len_ = 0;
    std::size_t batch_segment_ = 0;
    bool waiting_writable_ = false;
    bool flush_posted_ = false;

    boost::asio::steady_timer timer_;
    std::uint64_t timer_expiry_ = UINT64_MAX;  // ngtcp2 time the timer is armed for; none when max
    Signal state_signal_;    // handshake, close
    Signal streams_signal_;  // stream credit, incoming streams
    Signal dgram_signal_;
};

}  // namespace tovrick::link::quic
