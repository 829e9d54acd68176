#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "link/net/link_connection.hpp"
#include "link/relay/wss_transport.hpp"
#include "proto/server_msg.hpp"
#include "relay/quic_listener.hpp"
#include "relay/token_bucket.hpp"

namespace tovrick::relay {

using proto::Bytes;
using Secret = proto::Secret16;
namespace request = proto::server_request;

// Misbehaviour a test can ask of the server.
struct ServerFaults {
    bool ignore_connect = false;                       // never answer a Connect
    bool ignore_register = false;                      // never answer a Register
    std::chrono::milliseconds connect_delay{0};        // answer a Connect this late
    std::optional<std::uint64_t> refuse_connect;       // answer every Connect with this error
    std::optional<std::uint16_t> hello_version;        // announce another protocol version
    std::optional<Bytes> hello_body;                   // answer the hello with this body instead
    bool silent_after_client_hello = false;            // read the client's hello, never answer
    bool end_control_after_client_hello = false;       // read the client's hello, end the stream
    bool end_control_after_hello = false;              // send the hello, then end the stream cleanly
    bool unknown_message_after_hello = false;          // send a variant no peer knows
    bool oversized_frame_after_hello = false;          // announce a control frame above the limit
    std::optional<std::pair<std::uint32_t, std::string>> close_after_hello;  // close with code and reason
    std::optional<std::pair<std::uint32_t, std::string>> close_on_connect;   // the same at a Connect
    bool drop_datagrams = false;
    std::chrono::milliseconds datagram_delay{0};
    bool stall_relayed_streams = false;                // copy the lane header, then nothing
    std::optional<std::uint32_t> reset_relayed_streams;  // reset each relayed stream after its header
};

struct ServerLimits {
    std::size_t max_sessions_per_host = 8;
    // Below the host's total, so one stranger cannot take every slot.
    std::size_t max_sessions_per_controller = 2;
    std::size_t max_relayed_streams_per_connection = 256;
    std::size_t max_queued_control_messages = 64;
    // Chunks a WebSocket party's incoming stream holds before the reader waits: with
    // the stream cap above it bounds what one connection makes the server hold.
    std::size_t relayed_chunks_per_stream = 8;
    std::size_t max_connections_per_address = 32;
    link::quic::HandshakeLimits quic_handshakes;
    std::size_t max_hosts = 200'000;  // codes online or kept for an offline host
    std::size_t max_waiting_per_host = 32;
    std::size_t max_resumes_per_host = 64;
    std::chrono::milliseconds hello_deadline{10'000};
    std::chrono::milliseconds request_deadline{10'000};  // from a request's first byte to its last
    std::chrono::milliseconds pending_session_ttl{30'000};  // a granted session its host never answers
    std::chrono::milliseconds session_end_grace{2'000};     // a session without streams this long has ended
    std::chrono::milliseconds offline_code_ttl{24 * 3'600'000};
    std::chrono::milliseconds sweep_interval{500};
    // A scan of the 900 million codes at these rates takes years per address.
    RateLimit connect_per_connection{2, 10};
    RateLimit connect_per_address{5, 30};
    RateLimit register_per_connection{0.2, 3};
    RateLimit register_per_address{1, 20};
};

// What the server keeps about one source address while it has connections, or while
// its buckets refill.
struct AddressUse {
    std::size_t connections = 0;
    TokenBucket connects;
    TokenBucket registers;
};

// The rendezvous and relay server: hosts register control codes, controllers ask for
// them, and the server relays each session's lane streams and datagrams between the two.
// It listens for QUIC on UDP and for WebSockets on TCP, at one port number; a party is
// the same whichever transport carries it, so any two can share a session. The control
// tasks run on the QUIC endpoint's strand. A party's lane streams are relayed on its
// connection's strand, or on the QUIC strand when either end is on QUIC, and a WebSocket
// party's datagrams are passed on from its connection's strand, straight onto the
// receiver's queue.
class RelayServer : public std::enable_shared_from_this<RelayServer> {
    struct Private {};

public:
    static Result<std::shared_ptr<RelayServer>> start(boost::asio::any_io_executor executor,
                                                      boost::asio::ip::tcp::endpoint listen,
                                                      const link::PemIdentity& identity, ServerFaults faults = {},
                                                      ServerLimits limits = {}, std::shared_ptr<link::Clock> clock = {});
    // Serves the WebSocket connections spread over `shards`, the executors of io_contexts
    // of their own, each connection and the streams it sends on one of them; the QUIC
    // endpoint and the control tasks run on the first.
    static Result<std::shared_ptr<RelayServer>> start(std::vector<boost::asio::any_io_executor> shards,
                                                      boost::asio::ip::tcp::endpoint listen,
                                                      const link::PemIdentity& identity, ServerFaults faults = {},
                                                      ServerLimits limits = {}, std::shared_ptr<link::Clock> clock = {});
    RelayServer(Private, boost::asio::any_io_executor executor, ServerFaults faults, ServerLimits limits,
                std::shared_ptr<link::Clock> clock);

    boost::asio::ip::tcp::endpoint wss_endpoint() const { return wss_->local_endpoint(); }
    boost::asio::ip::udp::endpoint quic_endpoint() const { return quic_->local_endpoint(); }
    // Client hellos read so far: what a test waits for before it moves virtual time.
    std::size_t hellos_read() const noexcept { return hellos_read_.load(); }
    void stop();
    // Serves a connection made elsewhere, as if it came in on a listener: in-memory
    // transports of fuzz targets.
    void serve(std::shared_ptr<link::LinkConnection> conn, boost::asio::ip::tcp::endpoint peer) {
        on_connection(std::move(conn), peer);
    }

    struct Party;
    struct HostEntry;
    struct Session;
    struct RelayedStream;

private:
    Result<void> listen(boost::asio::ip::tcp::endpoint at, const link::PemIdentity& identity,
                        const std::vector<boost::asio::any_io_executor>& shards);
    void on_connection(std::shared_ptr<link::LinkConnection> conn, boost::asio::ip::tcp::endpoint peer);
    static boost::asio::awaitable<void> serve_control(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party);
    static boost::asio::awaitable<void> accept_streams(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party);
    static boost::asio::awaitable<void> relay_stream(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party,
                                                     link::LinkRecvStream in);
    // The stream's bytes after its lane header, on to `other`; on the strand that reads `in`.
    static boost::asio::awaitable<void> pass_on(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party,
                                                std::shared_ptr<Party> other, link::LinkRecvStream& in,
                                                std::span<const std::uint8_t> header);
    // A QUIC party's datagrams, on the QUIC strand; a WebSocket party's go straight from
    // its connection's reader to `forward_datagram`.
    static boost::asio::awaitable<void> forward_datagrams(std::shared_ptr<RelayServer> self,
                                                          std::shared_ptr<Party> party);
    // Passes a datagram to the other party of its session. `framed`: it is a WebSocket
    // Datagram frame, its tag byte before the payload.
    void forward_datagram(const Party& from, Bytes datagram, bool framed);
    void deliver_datagram(const std::shared_ptr<Party>& to, Bytes datagram, bool framed);
    // The same after the datagram delay a test asked for.
    static boost::asio::awaitable<void> deliver_later(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> to,
                                                      Bytes datagram, bool framed);
    static boost::asio::awaitable<void> watch_close(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party);

    static boost::asio::awaitable<void> sweep_loop(std::shared_ptr<RelayServer> self);
    bool is_stopped();

    // Handlers of the requests, under the server's lock; they return nothing and
    // queue their answers on the parties' control writers.
    void on_register(Party& party, const request::Register& r);
    void on_rekey(Party& party, const request::Rekey& r);
    void on_release_code(Party& party);
    void on_connect(Party& party, const request::Connect& r);
    // Which bucket a request found empty, if one did: the connection's or its address's.
    std::optional<std::string_view> limit_hit(TokenBucket& connection, TokenBucket& address);
    bool admit_connect(Party& party);
    bool admit_register(Party& party);
    std::shared_ptr<HostEntry> new_host_entry(Party& party, std::uint32_t& code);
    void release_code(Party& party);
    void wait_for_host(Party& party, HostEntry& entry, std::uint32_t code);
    void end_session(std::uint64_t id, std::string_view why);
    void forget(const std::shared_ptr<Party>& party);
    // Cuts what outlived its deadline and drops what nobody needs any more.
    void sweep();
    // A lane stream of a session: its other party, counted while the stream lasts.
    std::shared_ptr<Party> join_stream(std::uint64_t session_id, const Party& party);
    void leave_stream(std::uint64_t session_id);
    // Lists a stream relayed to `to`, to be stopped when `to` goes; false when it has gone.
    bool list_relayed(Party& to, const std::shared_ptr<RelayedStream>& stream);
    void unlist_relayed(Party& to, const std::shared_ptr<RelayedStream>& stream);
    // Where the party's streams are read: its connection's strand.
    boost::asio::any_io_executor strand_of(const Party& party) const;
    std::shared_ptr<Party> counterpart(std::uint64_t session_id, const Party& party);

    std::uint32_t fresh_code();
    Secret fresh_secret();

    boost::asio::any_io_executor executor_;
    ServerFaults faults_;
    ServerLimits limits_;
    std::shared_ptr<link::WssListener> wss_;
    std::shared_ptr<QuicListener> quic_;
    boost::asio::any_io_executor plane_;  // the strand of every task of the server
    std::shared_ptr<link::Clock> clock_;

    DoorbellPtr sweep_bell_;

    std::mutex mutex_;
    std::set<std::shared_ptr<Party>> parties_;
    std::map<std::uint32_t, std::shared_ptr<HostEntry>> hosts_;
    std::set<std::pair<link::Clock::time_point, std::uint32_t>> offline_;  // codes kept for absent hosts, oldest first
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    std::map<boost::asio::ip::address, AddressUse> addresses_;
    std::uint64_t next_session_id_ = 1;
    bool someone_left_ = false;
    bool stopped_ = false;
    std::atomic<std::size_t> hellos_read_{0};
};

}  // namespace tovrick::relay
