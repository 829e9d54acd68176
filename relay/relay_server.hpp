#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "link/relay/link_connection.hpp"
#include "link/relay/wss_transport.hpp"
#include "proto/server_msg.hpp"
#include "relay/quic_listener.hpp"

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
    bool unknown_message_after_hello = false;          // send a variant no peer knows
    bool oversized_frame_after_hello = false;          // announce a control frame above the limit
    std::optional<std::pair<std::uint32_t, std::string>> close_after_hello;  // close with code and reason
    bool drop_datagrams = false;
    std::chrono::milliseconds datagram_delay{0};
    bool stall_relayed_streams = false;                // copy the lane header, then nothing
    std::optional<std::uint32_t> reset_relayed_streams;  // reset each relayed stream after its header
};

struct ServerLimits {
    std::size_t max_sessions_per_host = 8;
    std::size_t max_relayed_streams_per_connection = 256;
    std::size_t max_queued_control_messages = 64;
};

// The rendezvous and relay server: hosts register control codes, controllers ask for
// them, and the server relays each session's lane streams and datagrams between the two.
// It listens for QUIC on UDP and for WebSockets on TCP, at one port number; a party is
// the same whichever transport carries it, so any two can share a session. Its own
// tasks all run on the QUIC endpoint's strand.
class RelayServer : public std::enable_shared_from_this<RelayServer> {
    struct Private {};

public:
    static Result<std::shared_ptr<RelayServer>> start(boost::asio::any_io_executor executor,
                                                      boost::asio::ip::tcp::endpoint listen,
                                                      const link::PemIdentity& identity, ServerFaults faults = {},
                                                      ServerLimits limits = {}, std::shared_ptr<link::Clock> clock = {});
    RelayServer(Private, boost::asio::any_io_executor executor, ServerFaults faults, ServerLimits limits,
                std::shared_ptr<link::Clock> clock);

    boost::asio::ip::tcp::endpoint wss_endpoint() const { return wss_->local_endpoint(); }
    boost::asio::ip::udp::endpoint quic_endpoint() const { return quic_->local_endpoint(); }
    void stop();

    struct Party;
    struct HostEntry;
    struct Session;

private:
    Result<void> listen(boost::asio::ip::tcp::endpoint at, const link::PemIdentity& identity);
    void on_connection(std::shared_ptr<link::LinkConnection> conn, boost::asio::ip::tcp::endpoint peer);
    static boost::asio::awaitable<void> serve_control(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party);
    static boost::asio::awaitable<void> accept_streams(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party);
    static boost::asio::awaitable<void> relay_stream(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party,
                                                     link::LinkRecvStream in);
    static boost::asio::awaitable<void> forward_datagrams(std::shared_ptr<RelayServer> self,
                                                          std::shared_ptr<Party> party);
    static boost::asio::awaitable<void> watch_close(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party);

    // Handlers of the requests, under the server's lock; they return nothing and
    // queue their answers on the parties' control writers.
    void on_register(Party& party, const request::Register& r);
    void on_rekey(Party& party, const request::Rekey& r);
    void on_release_code(Party& party);
    void release_code(Party& party);
    void on_connect(Party& party, const request::Connect& r);
    void forget(const std::shared_ptr<Party>& party);
    // The other party of a session, when `party` is one of its two.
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

    std::mutex mutex_;
    std::set<std::shared_ptr<Party>> parties_;
    std::map<std::uint32_t, std::shared_ptr<HostEntry>> hosts_;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    std::uint64_t next_session_id_ = 1;
    std::random_device rng_;
};

}  // namespace tovrick::relay
