#include "relay/relay_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/rand.h>
#include <sodium.h>

#include <cstdlib>
#include <deque>

#include <malloc.h>

#include "base/trace.hpp"
#include "base/unbounded_queue.hpp"
#include "link/lanes/lane_kind.hpp"
#include "proto/datagram.hpp"
#include "proto/framing.hpp"

namespace tovrick::relay {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
constexpr std::string_view kTarget = "tovrick_relay::server";
constexpr std::chrono::seconds kLaneHeaderWait{5};

template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// Resume tokens are kept in a set, ordered by their bytes.
struct SecretLess {
    bool operator()(const Secret& a, const Secret& b) const {
        return std::ranges::lexicographical_compare(a.bytes(), b.bytes());
    }
};

// Log lines show a code's first group only: enough to tell hosts apart, not to connect.
std::string masked_code(std::uint32_t code) { return std::to_string(code / 1'000'000) + " *** ***"; }

// Secrets are compared in constant time, so timing tells a guesser nothing.
bool same_secret(const Secret& a, const Secret& b) { return sodium_memcmp(a.bytes().data(), b.bytes().data(), a.size()) == 0; }

proto::IpAddr ip_addr_of(const asio::ip::address& a) {
    if (a.is_v4()) return proto::Ipv4Addr{a.to_v4().to_bytes()};
    return proto::Ipv6Addr{a.to_v6().to_bytes()};
}

proto::SocketAddr socket_addr_of(const tcp::endpoint& e) {
    if (e.address().is_v4()) return proto::SocketAddrV4{e.address().to_v4().to_bytes(), e.port()};
    return proto::SocketAddrV6{e.address().to_v6().to_bytes(), e.port()};
}

template <class T>
Bytes frame_of(const T& message) {
    Bytes out;
    proto::append_message_frame(out, message);
    return out;
}

// A message with a variant number no peer knows, for fault tests.
Bytes unknown_message_frame(std::uint64_t variant) {
    Bytes out;
    proto::append_frame(out, [&](proto::cbor::Writer& w) {
        w.array(2);
        w.u64(variant);
        w.array(0);
    });
    return out;
}

// The server refuses requests it does not know instead of skipping them.
Result<proto::ServerRequest> decode_request(std::span<const std::uint8_t> body) {
    auto outcome = proto::cbor::decode_message<proto::ServerRequest>(body);
    if (auto* req = std::get_if<proto::ServerRequest>(&outcome)) return std::move(*req);
    if (const auto* unknown = std::get_if<proto::cbor::UnknownMessage>(&outcome))
        return fail("unknown request " + std::to_string(unknown->variant));
    return fail(std::get<proto::cbor::DecodeError>(outcome).text());
}

}  // namespace

struct RelayServer::Party : std::enable_shared_from_this<RelayServer::Party> {
    Party(std::shared_ptr<link::LinkConnection> c, tcp::endpoint p, const asio::any_io_executor& ex,
          const ServerLimits& limits, link::Clock::time_point now)
        : conn(std::move(c)),
          peer(p),
          connected_at(now),
          connects(limits.connect_per_connection, now),
          registers(limits.register_per_connection, now),
          control_out(ex) {}

    // Set before the party is shared, then only read.
    std::shared_ptr<link::LinkConnection> conn;
    tcp::endpoint peer;  // the address and port of either transport
    link::Clock::time_point connected_at;

    // On the server's strand only: its control task, the request handlers and the sweep.
    proto::ClientHello hello;
    bool greeted = false;
    std::optional<link::Clock::time_point> request_started;  // a request is half read

    // Under the server's lock.
    std::optional<std::uint32_t> code;
    std::set<std::uint64_t> sessions;
    TokenBucket connects;
    TokenBucket registers;
    std::set<std::uint32_t> waiting_for;  // offline hosts it waits for
    // The receiving ends of the streams relayed to this party, stopped when it goes.
    std::set<std::shared_ptr<RelayedStream>> relayed_to;

    // From any thread.
    UnboundedQueue<Bytes> control_out;
    std::atomic<std::size_t> queued{0};
    std::atomic<std::size_t> relayed{0};
};

// The receiving end of a stream relayed to a party, as that party's leaving reaches it:
// the stream is stopped on the strand that reads it, and only while its task holds it.
struct RelayServer::RelayedStream {
    asio::any_io_executor strand;
    link::LinkRecvStream* in;  // on `strand` only; cleared before the stream goes
};

struct RelayServer::HostEntry {
    std::weak_ptr<Party> party;
    Secret secret;
    std::string name;
    std::string os;
    std::deque<Secret> resumes;  // oldest first
    std::vector<std::weak_ptr<Party>> waiting;
    std::optional<link::Clock::time_point> offline_since;
};

struct RelayServer::Session {
    std::weak_ptr<Party> host;
    std::weak_ptr<Party> controller;
    std::uint32_t code = 0;
    link::Clock::time_point granted;
    bool answered = false;  // the host opened a stream for it
    std::size_t streams = 0;
    link::Clock::time_point streams_gone;
};

namespace {

// Queues one control frame for a party; a party that lets too many pile up is cut off.
void queue_control(RelayServer::Party& party, Bytes frame, std::size_t limit);

}  // namespace

RelayServer::RelayServer(Private, asio::any_io_executor executor, ServerFaults faults, ServerLimits limits,
                         std::shared_ptr<link::Clock> clock)
    : executor_(std::move(executor)),
      faults_(faults),
      limits_(limits),
      clock_(clock ? std::move(clock) : std::make_shared<link::SteadyClock>()) {}

Result<std::shared_ptr<RelayServer>> RelayServer::start(asio::any_io_executor executor, tcp::endpoint listen,
                                                        const link::PemIdentity& identity, ServerFaults faults,
                                                        ServerLimits limits, std::shared_ptr<link::Clock> clock) {
    return start(std::vector{std::move(executor)}, listen, identity, faults, limits, std::move(clock));
}

Result<std::shared_ptr<RelayServer>> RelayServer::start(std::vector<asio::any_io_executor> shards, tcp::endpoint listen,
                                                        const link::PemIdentity& identity, ServerFaults faults,
                                                        ServerLimits limits, std::shared_ptr<link::Clock> clock) {
    if (shards.empty()) return fail("can't start the server without an executor");
    auto server = std::make_shared<RelayServer>(Private{}, shards.front(), faults, limits, std::move(clock));
    // With port 0 the system picks the UDP port, which may be taken on TCP: try a few.
    const int attempts = listen.port() == 0 ? 8 : 1;
    Result<void> listening;
    for (int i = 0; i < attempts; ++i) {
        listening = server->listen(listen, identity, shards);
        if (listening) break;
    }
    if (!listening) return std::unexpected(listening.error());
    server->sweep_bell_ = std::make_shared<Doorbell>(server->plane_);
    asio::co_spawn(server->plane_, sweep_loop(server), asio::detached);
    return server;
}

Result<void> RelayServer::listen(tcp::endpoint at, const link::PemIdentity& identity,
                                 const std::vector<asio::any_io_executor>& shards) {
    std::weak_ptr<RelayServer> weak = weak_from_this();
    // QUIC first: its strand must be known before any connection comes in.
    auto quic = QuicListener::start(
        executor_, udp::endpoint(at.address(), at.port()), identity,
        relay_transport(limits_.max_relayed_streams_per_connection),
        [weak](std::shared_ptr<link::quic::Connection> c, udp::endpoint peer) {
            if (auto s = weak.lock())
                s->on_connection(std::make_shared<link::LinkConnection>(std::move(c)), {peer.address(), peer.port()});
        },
        limits_.quic_handshakes);
    if (!quic) return std::unexpected(quic.error());
    plane_ = (*quic)->executor();
    const tcp::endpoint wss_at(at.address(), (*quic)->local_endpoint().port());
    link::RelayTimings timings;
    timings.stream_queue_events = limits_.relayed_chunks_per_stream;
    auto wss = link::WssListener::start(
        shards, wss_at, identity, clock_,
        [weak](std::shared_ptr<link::RelayConnection> c, tcp::endpoint peer) {
            if (auto s = weak.lock()) s->on_connection(std::make_shared<link::LinkConnection>(std::move(c)), peer);
        },
        timings);
    if (!wss) {
        (*quic)->stop();
        return std::unexpected(wss.error());
    }
    quic_ = *quic;
    wss_ = *wss;
    return {};
}

void RelayServer::stop() {
    wss_->stop();
    asio::dispatch(plane_, [self = shared_from_this()] {
        std::set<std::shared_ptr<Party>> parties;
        {
            const std::lock_guard lock(self->mutex_);
            self->stopped_ = true;
            parties = self->parties_;
        }
        if (self->sweep_bell_) self->sweep_bell_->ring();
        for (const auto& p : parties) p->conn->close(0, "server stopping");
        self->quic_->stop();
    });
}

void RelayServer::on_connection(std::shared_ptr<link::LinkConnection> conn, tcp::endpoint peer) {
    const auto now = clock_->now();
    const std::string transport = conn->is_quic() ? "quic" : "wss";
    auto party = std::make_shared<Party>(std::move(conn), peer, plane_, limits_, now);
    {
        const std::lock_guard lock(mutex_);
        auto& use = addresses_
                        .try_emplace(peer.address(), AddressUse{0, TokenBucket(limits_.connect_per_address, now),
                                                                TokenBucket(limits_.register_per_address, now)})
                        .first->second;
        if (stopped_ || use.connections >= limits_.max_connections_per_address) {
            trace::warn(kTarget, "limit hit: too many connections from one address, closing one",
                        {{"peer", link::endpoint_text(peer)}, {"limit", limits_.max_connections_per_address}});
            party->conn->close(1, "too many connections from this address");
            return;
        }
        ++use.connections;
        parties_.insert(party);
    }
    trace::info(kTarget, "client connected", {{"peer", link::endpoint_text(peer)}, {"transport", transport}});
    auto self = shared_from_this();
    asio::co_spawn(plane_, serve_control(self, party), asio::detached);
    asio::co_spawn(strand_of(*party), accept_streams(self, party), asio::detached);
    if (party->conn->is_quic()) {
        asio::co_spawn(plane_, forward_datagrams(self, party), asio::detached);
    } else {
        party->conn->relay()->route_datagrams(
            [weak_self = weak_from_this(), weak_party = std::weak_ptr<Party>(party)](Bytes frame) {
                const auto s = weak_self.lock();
                const auto p = weak_party.lock();
                if (s && p) s->forward_datagram(*p, std::move(frame), true);
            });
    }
    asio::co_spawn(plane_, watch_close(self, party), asio::detached);
}

namespace {

void queue_control(RelayServer::Party& party, Bytes frame, std::size_t limit) {
    if (party.queued.load() >= limit) {
        trace::warn(kTarget, "client does not read its control stream, closing it",
                    {{"peer", link::endpoint_text(party.peer)}});
        party.conn->close(1, "control stream backlog");
        return;
    }
    ++party.queued;
    if (!party.control_out.try_push(std::move(frame))) --party.queued;
}

// Why reading a control frame stopped.
enum class ReadEnd { gone, finished, oversized };

std::string_view close_reason(ReadEnd end) {
    switch (end) {
        case ReadEnd::gone: return "connection lost";
        case ReadEnd::finished: return "control stream ended";
        case ReadEnd::oversized: return "control frame too long";
    }
    return "";
}

// The code a relayed stream's sender is stopped with when its other side stopped.
std::uint32_t stop_code_of(const link::StreamWriteError& e) {
    const auto* stopped = std::get_if<link::StreamWriteError::Stopped>(&e.kind);
    return stopped ? stopped->code : 0;
}

ReadEnd end_of(const link::StreamReadError& e) {
    return std::holds_alternative<link::StreamReadError::ConnectionLost>(e.kind) ? ReadEnd::gone : ReadEnd::finished;
}

// One control frame. Its first byte may take as long as the peer likes; from then on
// `started` is set, and the sweep cuts a peer that takes too long for the rest.
asio::awaitable<std::expected<Bytes, ReadEnd>> read_control_frame(link::LinkRecvStream& in,
                                                                  std::optional<link::Clock::time_point>& started,
                                                                  const link::Clock& clock) {
    std::array<std::uint8_t, 4> len_bytes{};
    auto first = co_await in.read_exact(std::span(len_bytes).first(1));
    if (!first) co_return std::unexpected(end_of(first.error()));
    started = clock.now();
    auto rest = co_await in.read_exact(std::span(len_bytes).subspan(1));
    if (!rest) co_return std::unexpected(end_of(rest.error()));
    const std::uint32_t len = static_cast<std::uint32_t>(len_bytes[0]) | static_cast<std::uint32_t>(len_bytes[1]) << 8 |
                              static_cast<std::uint32_t>(len_bytes[2]) << 16 |
                              static_cast<std::uint32_t>(len_bytes[3]) << 24;
    if (len > proto::kServerFrameMax) co_return std::unexpected(ReadEnd::oversized);
    Bytes body(len);
    auto b = co_await in.read_exact(body);
    if (!b) co_return std::unexpected(end_of(b.error()));
    started.reset();
    co_return body;
}

}  // namespace

asio::awaitable<void> RelayServer::serve_control(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party) {
    auto first = co_await party->conn->control_stream();
    if (!first) co_return;
    // The writer owns the send half; everything else queues frames for it.
    asio::co_spawn(
        self->plane_,
        [](std::shared_ptr<Party> p, link::LinkSendStream out) -> asio::awaitable<void> {
            while (true) {
                std::optional<Bytes> frame = co_await p->control_out.receive();
                if (!frame) break;
                --p->queued;
                auto w = co_await out.write_chunks(std::move(*frame));
                if (!w) break;
            }
        }(party, std::move(first->first)),
        asio::detached);
    auto& in = first->second;
    const auto peer = link::endpoint_text(party->peer);

    auto hello_body = co_await read_control_frame(in, party->request_started, *self->clock_);
    if (!hello_body && hello_body.error() == ReadEnd::gone) co_return;
    if (!hello_body) {
        trace::warn(kTarget, "closing a connection without a valid hello",
                    {{"peer", peer}, {"error", close_reason(hello_body.error())}});
        party->conn->close(1, "bad hello");
        co_return;
    }
    auto hello = proto::cbor::decode<proto::ClientHello>(*hello_body);
    if (!hello) {
        trace::warn(kTarget, "closing a connection without a valid hello", {{"peer", peer}, {"error", hello.error().text()}});
        party->conn->close(1, "bad hello");
        co_return;
    }
    party->hello = *hello;
    party->greeted = true;
    ++self->hellos_read_;
    if (self->faults_.silent_after_client_hello) co_return;
    if (self->faults_.end_control_after_client_hello) {
        party->control_out.close();  // the writer ends, and with it the send half
        co_return;
    }
    const proto::ServerHello server_hello{self->faults_.hello_version.value_or(proto::kProtocolVersion), std::nullopt,
                                          proto::kProtocolVersion, 0};
    Bytes hello_frame = frame_of(server_hello);
    if (const auto& body = self->faults_.hello_body) {
        hello_frame.clear();
        for (std::size_t i = 0; i < proto::kFrameHeaderSize; ++i)
            hello_frame.push_back(static_cast<std::uint8_t>(body->size() >> (8 * i)));
        hello_frame.insert(hello_frame.end(), body->begin(), body->end());
    }
    queue_control(*party, std::move(hello_frame), self->limits_.max_queued_control_messages);
    if (self->faults_.unknown_message_after_hello)
        queue_control(*party, unknown_message_frame(99), self->limits_.max_queued_control_messages);
    if (self->faults_.oversized_frame_after_hello)
        queue_control(*party, Bytes{0x01, 0x00, 0x01, 0x00}, self->limits_.max_queued_control_messages);
    if (self->faults_.end_control_after_hello) party->control_out.close();  // the writer sends the hello first
    if (const auto& c = self->faults_.close_after_hello) {
        party->conn->close(c->first, c->second);
        co_return;
    }

    while (true) {
        auto body = co_await read_control_frame(in, party->request_started, *self->clock_);
        if (!body) {
            if (body.error() == ReadEnd::gone) break;
            // A peer that stops talking properly takes its code with it.
            trace::info(kTarget, "closing a connection whose control stream failed",
                        {{"peer", peer}, {"error", close_reason(body.error())}});
            const std::lock_guard lock(self->mutex_);
            self->release_code(*party);
            party->conn->close(1, std::string(close_reason(body.error())));
            break;
        }
        auto req = decode_request(*body);
        if (!req) {
            trace::warn(kTarget, "closing a connection after a bad request", {{"peer", peer}, {"error", req.error().text()}});
            const std::lock_guard lock(self->mutex_);
            self->release_code(*party);
            party->conn->close(1, req.error().text());
            break;
        }
        if (std::holds_alternative<request::Connect>(*req) && self->faults_.connect_delay.count() > 0) {
            co_await self->clock_->sleep_for(self->faults_.connect_delay);
        }
        const std::lock_guard lock(self->mutex_);
        std::visit(Overload{
                       [&](const request::Register& r) { self->on_register(*party, r); },
                       [&](const request::Connect& r) { self->on_connect(*party, r); },
                       [&](const request::ReleaseCode&) { self->on_release_code(*party); },
                       [&](const request::Rekey& r) { self->on_rekey(*party, r); },
                   },
                   *req);
    }
}

std::uint32_t RelayServer::fresh_code() {
    while (true) {
        std::uint32_t raw = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&raw), sizeof raw) != 1) std::abort();
        const std::uint32_t code = 100'000'000u + raw % 900'000'000u;
        if (!hosts_.contains(code)) return code;
    }
}

Secret RelayServer::fresh_secret() {
    Secret s;
    // A guessable secret would hand out control codes: better no server than that.
    if (RAND_bytes(s.bytes().data(), static_cast<int>(s.size())) != 1) std::abort();
    return s;
}

void RelayServer::release_code(Party& party) {
    if (!party.code) return;
    const auto it = hosts_.find(*party.code);
    if (it != hosts_.end() && it->second->party.lock().get() == &party) hosts_.erase(it);
    party.code.reset();
}

std::optional<std::string_view> RelayServer::limit_hit(TokenBucket& connection, TokenBucket& address) {
    const auto now = clock_->now();
    if (!connection.take(now)) return "connection";
    if (!address.take(now)) return "address";
    return std::nullopt;
}

bool RelayServer::admit_register(Party& party) {
    const auto hit = limit_hit(party.registers, addresses_.at(party.peer.address()).registers);
    if (!hit) return true;
    trace::warn(kTarget, "limit hit: registering too often, closing the connection",
                {{"peer", link::endpoint_text(party.peer)}, {"scope", std::string(*hit)}});
    release_code(party);
    party.conn->close(1, "too many registrations");
    return false;
}

std::shared_ptr<RelayServer::HostEntry> RelayServer::new_host_entry(Party& party, std::uint32_t& code) {
    if (hosts_.size() >= limits_.max_hosts) {
        if (offline_.empty()) {
            trace::warn(kTarget, "limit hit: the code table is full", {{"peer", link::endpoint_text(party.peer)}});
            party.conn->close(1, "server full");
            return nullptr;
        }
        // The code kept longest for an absent host makes room.
        hosts_.erase(offline_.begin()->second);
        offline_.erase(offline_.begin());
    }
    code = fresh_code();
    auto entry = std::make_shared<HostEntry>();
    entry->secret = fresh_secret();
    hosts_.emplace(code, entry);
    return entry;
}

void RelayServer::on_register(Party& party, const request::Register& r) {
    if (faults_.ignore_register) return;
    if (!admit_register(party)) return;
    const auto peer = link::endpoint_text(party.peer);
    std::shared_ptr<HostEntry> entry;
    std::uint32_t code = 0;
    if (r.saved) {
        const auto it = hosts_.find(r.saved->first);
        // The secret alone proves the code is the host's.
        if (it != hosts_.end() && same_secret(it->second->secret, r.saved->second)) {
            code = it->first;
            entry = it->second;
        } else {
            trace::warn(kTarget, "a saved code without its secret gets a fresh code",
                        {{"peer", peer}, {"code", masked_code(r.saved->first)}});
        }
    }
    if (party.code && party.code != code) release_code(party);
    if (entry) {
        // The host came back on a new connection before its old one was noticed gone.
        if (auto old = entry->party.lock(); old && old.get() != &party) {
            old->code.reset();
            old->conn->close(0, "registered again elsewhere");
        }
        if (entry->offline_since) offline_.erase({*entry->offline_since, code});
        entry->offline_since.reset();
        if (r.rekey) {
            entry->secret = fresh_secret();
            entry->resumes.clear();
            trace::info(kTarget, "host secret changed while registering, old resume tokens are void",
                        {{"peer", peer}, {"code", masked_code(code)}});
        }
    } else {
        entry = new_host_entry(party, code);
        if (!entry) return;
    }
    entry->party = party.shared_from_this();
    entry->name = party.hello.name;
    entry->os = party.hello.os;
    party.code = code;
    queue_control(party, frame_of(proto::ServerMsg{proto::server_msg::Registered{code, entry->secret}}),
                  limits_.max_queued_control_messages);
    for (auto& w : entry->waiting)
        if (auto c = w.lock()) {
            c->waiting_for.erase(code);
            queue_control(*c, frame_of(proto::ServerMsg{proto::server_msg::HostOnline{code}}),
                          limits_.max_queued_control_messages);
        }
    entry->waiting.clear();
    trace::info(kTarget, "host registered", {{"peer", peer}, {"code", masked_code(code)}, {"name", party.hello.name}});
}

void RelayServer::on_rekey(Party& party, const request::Rekey& r) {
    const auto peer = link::endpoint_text(party.peer);
    const auto it = party.code ? hosts_.find(*party.code) : hosts_.end();
    if (it == hosts_.end() || !same_secret(it->second->secret, r.secret)) {
        trace::warn(kTarget, "ignoring a rekey with a wrong secret", {{"peer", peer}});
        return;
    }
    it->second->secret = fresh_secret();
    it->second->resumes.clear();
    queue_control(party, frame_of(proto::ServerMsg{proto::server_msg::Rekeyed{it->second->secret}}),
                  limits_.max_queued_control_messages);
    trace::info(kTarget, "host secret changed, old resume tokens are void", {{"peer", peer}, {"code", masked_code(it->first)}});
}

void RelayServer::on_release_code(Party& party) {
    if (party.code)
        trace::info(kTarget, "host released its code",
                    {{"peer", link::endpoint_text(party.peer)}, {"code", masked_code(*party.code)}});
    release_code(party);
    party.conn->close(0, "code released");
}

bool RelayServer::admit_connect(Party& party) {
    const auto hit = limit_hit(party.connects, addresses_.at(party.peer.address()).connects);
    if (!hit) return true;
    trace::warn(kTarget, "limit hit: connect requests too fast, refusing one",
                {{"peer", link::endpoint_text(party.peer)}, {"scope", std::string(*hit)}});
    return false;
}

void RelayServer::wait_for_host(Party& party, HostEntry& entry, std::uint32_t code) {
    if (party.waiting_for.contains(code)) return;
    std::erase_if(entry.waiting, [](const std::weak_ptr<Party>& w) { return w.expired(); });
    if (entry.waiting.size() >= limits_.max_waiting_per_host || party.waiting_for.size() >= limits_.max_waiting_per_host)
        return;
    entry.waiting.push_back(party.shared_from_this());
    party.waiting_for.insert(code);
}

void RelayServer::on_connect(Party& party, const request::Connect& r) {
    if (const auto& c = faults_.close_on_connect) {
        party.conn->close(c->first, c->second);
        return;
    }
    if (faults_.ignore_connect) return;
    const auto peer = link::endpoint_text(party.peer);
    const auto refuse = [&](proto::ConnectError error) {
        const proto::server_msg::ConnectResult result{r.req_id, std::nullopt, error};
        queue_control(party, frame_of(proto::ServerMsg{result}), limits_.max_queued_control_messages);
        trace::info(kTarget, "connect refused", {{"peer", peer}, {"code", masked_code(r.code)}, {"error", error.wire()}});
    };
    if (faults_.refuse_connect) return refuse(proto::ConnectError::from_wire(*faults_.refuse_connect));
    if (!admit_connect(party)) return refuse(proto::ConnectErrorValue::RateLimited);
    const auto it = hosts_.find(r.code);
    if (it == hosts_.end()) return refuse(proto::ConnectErrorValue::NotFound);
    auto& entry = *it->second;
    auto host = entry.party.lock();
    if (!host) {
        wait_for_host(party, entry, r.code);
        return refuse(proto::ConnectErrorValue::Offline);
    }
    if (r.resume && std::ranges::none_of(entry.resumes, [&](const Secret& s) { return same_secret(s, *r.resume); }))
        return refuse(proto::ConnectErrorValue::Revoked);
    const auto held = std::ranges::count_if(party.sessions, [&](std::uint64_t id) {
        const auto s = sessions_.find(id);
        return s != sessions_.end() && s->second->code == r.code;
    });
    if (host->sessions.size() >= limits_.max_sessions_per_host ||
        static_cast<std::size_t>(held) >= limits_.max_sessions_per_controller)
        return refuse(proto::ConnectErrorValue::Busy);

    const std::uint64_t id = next_session_id_++;
    const Secret resume = fresh_secret();
    entry.resumes.push_back(resume);
    if (entry.resumes.size() > limits_.max_resumes_per_host) entry.resumes.pop_front();
    auto session = std::make_shared<Session>();
    session->host = host;
    session->controller = party.shared_from_this();
    session->code = r.code;
    session->granted = clock_->now();
    sessions_.emplace(id, session);
    host->sessions.insert(id);
    party.sessions.insert(id);
    // Each side hears where the server saw it: that is the address it offers its peer
    // for the direct path, so the host must not be handed the controller's.
    const proto::server_msg::Incoming incoming{id, proto::Peer{party.hello.name, ip_addr_of(party.peer.address())},
                                               socket_addr_of(host->peer), r.init};
    queue_control(*host, frame_of(proto::ServerMsg{incoming}), limits_.max_queued_control_messages);
    const proto::SessionGrant grant{id, entry.name, entry.os, resume, socket_addr_of(party.peer)};
    queue_control(party, frame_of(proto::ServerMsg{proto::server_msg::ConnectResult{r.req_id, grant, std::nullopt}}),
                  limits_.max_queued_control_messages);
    trace::info(kTarget, "session granted", {{"session_id", id}, {"peer", peer}, {"code", masked_code(r.code)}});
}

void RelayServer::end_session(std::uint64_t id, std::string_view why) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    for (const auto& side : {it->second->host.lock(), it->second->controller.lock()})
        if (side) side->sessions.erase(id);
    sessions_.erase(it);
    trace::info(kTarget, "session ended", {{"session_id", id}, {"reason", std::string(why)}});
}

std::shared_ptr<RelayServer::Party> RelayServer::counterpart(std::uint64_t session_id, const Party& party) {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return nullptr;
    auto host = it->second->host.lock();
    auto controller = it->second->controller.lock();
    if (host.get() == &party) return controller;
    if (controller.get() == &party) return host;
    return nullptr;
}

std::shared_ptr<RelayServer::Party> RelayServer::join_stream(std::uint64_t session_id, const Party& party) {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return nullptr;
    auto& session = *it->second;
    auto host = session.host.lock();
    auto controller = session.controller.lock();
    std::shared_ptr<Party> other = host.get() == &party ? controller : controller.get() == &party ? host : nullptr;
    if (!other) return nullptr;
    ++session.streams;
    if (host.get() == &party) session.answered = true;
    return other;
}

void RelayServer::leave_stream(std::uint64_t session_id) {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(session_id);
    if (it == sessions_.end() || it->second->streams == 0) return;
    if (--it->second->streams == 0) it->second->streams_gone = clock_->now();
}

asio::awaitable<void> RelayServer::accept_streams(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party) {
    while (true) {
        std::optional<link::LinkRecvStream> in = co_await party->conn->accept_stream();
        if (!in) break;
        if (party->relayed.load() >= self->limits_.max_relayed_streams_per_connection) {
            trace::warn(kTarget, "too many relayed streams, refusing one", {{"peer", link::endpoint_text(party->peer)}});
            in->stop(1);
            continue;
        }
        link::LinkRecvStream stream = std::move(*in);
        // Counted before the task starts, so a burst of streams cannot pass the check together.
        ++party->relayed;
        asio::co_spawn(self->strand_of(*party), relay_stream(self, party, std::move(stream)), asio::detached);
    }
}

asio::awaitable<void> RelayServer::relay_stream(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party,
                                                link::LinkRecvStream in) {
    struct Count {
        Party& p;
        ~Count() { --p.relayed; }
    } count{*party};
    std::array<std::uint8_t, link::LaneHeader::kSize> header{};
    auto h = co_await in.read_exact_until(header, *self->clock_, self->clock_->now() + kLaneHeaderWait);
    if (!h) {
        trace::warn(kTarget, "timed out reading a relayed stream's lane header", {{"peer", link::endpoint_text(party->peer)}});
        in.stop(0);
        co_return;
    }
    if (!*h) co_return;
    const std::uint64_t session_id = link::leading_session_id(header);
    auto other = self->join_stream(session_id, *party);
    if (!other) {
        trace::warn(kTarget, "refusing a stream for a session its opener is not in",
                    {{"session_id", session_id}, {"peer", link::endpoint_text(party->peer)}});
        in.stop(1);
        co_return;
    }
    struct Leave {
        RelayServer& server;
        std::uint64_t id;
        ~Leave() { server.leave_stream(id); }
    } leave{*self, session_id};
    const std::span<const std::uint8_t> lane_header(header);
    if (party->conn->is_quic() || !other->conn->is_quic()) {
        co_await pass_on(self, party, other, in, lane_header);
        co_return;
    }
    // A QUIC connection is used on its endpoint's strand only: from a WebSocket party to a
    // QUIC one the stream is passed on from there.
    co_await asio::co_spawn(self->plane_, pass_on(self, party, other, in, lane_header), asio::use_awaitable);
}

asio::awaitable<void> RelayServer::pass_on(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party,
                                           std::shared_ptr<Party> other, link::LinkRecvStream& in,
                                           std::span<const std::uint8_t> header) {
    auto opened = co_await other->conn->open_stream(proto::lane_priority(static_cast<proto::LaneKind>(header[8])));
    if (!opened) {
        in.stop(0);
        co_return;
    }
    link::LinkSendStream out = std::move(*opened);
    const asio::any_io_executor strand = co_await asio::this_coro::executor;
    const auto listed = std::make_shared<RelayedStream>(RelayedStream{strand, &in});
    if (!self->list_relayed(*other, listed)) {
        in.stop(0);
        co_return;
    }
    struct Unlist {
        RelayServer& server;
        Party& p;
        const std::shared_ptr<RelayedStream>& s;
        ~Unlist() {
            s->in = nullptr;
            server.unlist_relayed(p, s);
        }
    } unlist{*self, *other, listed};
    if (self->faults_.stall_relayed_streams || self->faults_.reset_relayed_streams) {
        (void)co_await out.write_all(header);
        if (self->faults_.reset_relayed_streams) (void)out.reset(*self->faults_.reset_relayed_streams);
        else (void)co_await party->conn->closed();
        co_return;
    }
    auto sent = co_await out.write_all(header);
    if (!sent) {
        in.stop(stop_code_of(sent.error()));
        co_return;
    }
    // Each received chunk is passed on as it came, its frame head rewritten in place.
    const std::size_t headroom = out.frame_head_size();
    while (true) {
        auto r = co_await in.read_piece(headroom);
        if (!r) {
            const auto* reset = std::get_if<link::StreamReadError::Reset>(&r.error().kind);
            (void)out.reset(reset ? reset->code : 0);
            co_return;
        }
        if (!*r) {
            out.finish();
            co_return;
        }
        link::event::Data piece = std::move(**r);
        auto w = co_await out.write_piece(std::move(piece));
        if (!w) {
            in.stop(stop_code_of(w.error()));
            co_return;
        }
    }
}

bool RelayServer::list_relayed(Party& to, const std::shared_ptr<RelayedStream>& stream) {
    const std::lock_guard lock(mutex_);
    if (!parties_.contains(to.shared_from_this())) return false;
    to.relayed_to.insert(stream);
    return true;
}

void RelayServer::unlist_relayed(Party& to, const std::shared_ptr<RelayedStream>& stream) {
    const std::lock_guard lock(mutex_);
    to.relayed_to.erase(stream);
}

asio::any_io_executor RelayServer::strand_of(const Party& party) const {
    return party.conn->is_quic() ? plane_ : party.conn->relay()->executor();
}

asio::awaitable<void> RelayServer::forward_datagrams(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party) {
    while (true) {
        std::optional<Bytes> d = co_await party->conn->recv_datagram();
        if (!d) break;
        self->forward_datagram(*party, std::move(*d), false);
    }
}

void RelayServer::forward_datagram(const Party& from, Bytes datagram, bool framed) {
    const auto payload = std::span<const std::uint8_t>(datagram).subspan(framed ? 1 : 0);
    if (payload.size() < proto::kDatagramHeaderSize || faults_.drop_datagrams) return;
    auto other = counterpart(link::leading_session_id(payload), from);
    if (!other) return;
    if (faults_.datagram_delay.count() > 0) {
        asio::co_spawn(plane_, deliver_later(shared_from_this(), std::move(other), std::move(datagram), framed),
                       asio::detached);
        return;
    }
    deliver_datagram(other, std::move(datagram), framed);
}

asio::awaitable<void> RelayServer::deliver_later(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> to,
                                                Bytes datagram, bool framed) {
    co_await self->clock_->sleep_for(self->faults_.datagram_delay);
    self->deliver_datagram(to, std::move(datagram), framed);
}

void RelayServer::deliver_datagram(const std::shared_ptr<Party>& to, Bytes datagram, bool framed) {
    if (!to->conn->is_quic()) {
        // Either way one frame goes out; a received frame goes as it came.
        (void)(framed ? to->conn->relay()->send_datagram_frame(std::move(datagram))
                      : to->conn->send_datagram(std::move(datagram)));
        return;
    }
    if (framed) datagram.erase(datagram.begin());
    // A QUIC connection is used on its endpoint's strand only.
    asio::dispatch(plane_, [to, d = std::move(datagram)]() mutable { (void)to->conn->send_datagram(std::move(d)); });
}

asio::awaitable<void> RelayServer::watch_close(std::shared_ptr<RelayServer> self, std::shared_ptr<Party> party) {
    const link::RelayClose close = co_await party->conn->closed();
    trace::info(kTarget, "client disconnected",
                {{"peer", link::endpoint_text(party->peer)}, {"reason", link::relay_error_text(close)}});
    self->forget(party);
}

void RelayServer::forget(const std::shared_ptr<Party>& party) {
    const std::lock_guard lock(mutex_);
    const auto now = clock_->now();
    if (!parties_.erase(party)) return;
    someone_left_ = true;
    if (const auto use = addresses_.find(party->peer.address()); use != addresses_.end() && use->second.connections > 0)
        --use->second.connections;
    if (party->code) {
        // The code stays the host's for a while, so it can come back with it.
        const auto it = hosts_.find(*party->code);
        if (it != hosts_.end() && it->second->party.lock() == party) {
            it->second->party.reset();
            it->second->offline_since = now;
            offline_.emplace(now, it->first);
        }
    }
    for (const auto code : party->waiting_for)
        if (const auto it = hosts_.find(code); it != hosts_.end())
            std::erase_if(it->second->waiting, [&](const std::weak_ptr<Party>& w) {
                const auto p = w.lock();
                return !p || p == party;
            });
    party->waiting_for.clear();
    for (const auto id : std::set(party->sessions)) end_session(id, "a party left");
    party->control_out.close();
    // Nothing reaches a party that is gone: its senders learn it by a stop.
    for (const auto& relayed : std::exchange(party->relayed_to, {}))
        asio::post(relayed->strand, [relayed] {
            if (relayed->in) relayed->in->stop(0);
        });
}

bool RelayServer::is_stopped() {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

asio::awaitable<void> RelayServer::sweep_loop(std::shared_ptr<RelayServer> self) {
    // `stop` rings the bell, so a stopped server does not wait out the interval.
    link::Alarm alarm(*self->clock_, self->sweep_bell_);
    while (true) {
        const auto due = self->clock_->now() + self->limits_.sweep_interval;
        while (!self->is_stopped() && self->clock_->now() < due) {
            alarm.arm(due);
            co_await self->sweep_bell_->wait();
        }
        if (self->is_stopped()) break;
        self->sweep();
    }
}

void RelayServer::sweep() {
    const std::lock_guard lock(mutex_);
    const auto now = clock_->now();
    for (const auto& party : parties_) {
        const bool hello_late = !party->greeted && now - party->connected_at > limits_.hello_deadline;
        const bool request_late = party->request_started && now - *party->request_started > limits_.request_deadline;
        if (!hello_late && !request_late) continue;
        trace::info(kTarget, "limit hit: closing a connection that is too slow",
                    {{"peer", link::endpoint_text(party->peer)}, {"waiting_for", hello_late ? "hello" : "request"}});
        release_code(*party);
        party->request_started.reset();
        party->greeted = true;  // closed once
        party->conn->close(1, hello_late ? "no hello in time" : "request too slow");
    }
    std::vector<std::pair<std::uint64_t, std::string_view>> ended;
    for (const auto& [id, session] : sessions_) {
        if (!session->answered && now - session->granted > limits_.pending_session_ttl)
            ended.emplace_back(id, "its host never answered");
        else if (session->answered && session->streams == 0 && now - session->streams_gone > limits_.session_end_grace)
            ended.emplace_back(id, "its streams are all closed");
    }
    for (const auto& [id, why] : ended) end_session(id, why);
    while (!offline_.empty() && now - offline_.begin()->first > limits_.offline_code_ttl) {
        trace::info(kTarget, "an offline host's code expired", {{"code", masked_code(offline_.begin()->second)}});
        hosts_.erase(offline_.begin()->second);
        offline_.erase(offline_.begin());
    }
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        auto& use = it->second;
        const bool idle = use.connections == 0 && use.connects.full(now) && use.registers.full(now);
        it = idle ? addresses_.erase(it) : std::next(it);
    }
    // What a big party freed goes back to the system, not only to the allocator.
    if (std::exchange(someone_left_, false)) ::malloc_trim(0);
}

}  // namespace tovrick::relay
