#include "link/quic/endpoint.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/trace.hpp"
#include "base/trace_filter.hpp"
#include "link/net/server_addr.hpp"
#include "platform/udp/udp_socket.hpp"

namespace tovrick::link::quic {

namespace asio = boost::asio;
using asio::awaitable;

namespace {
constexpr std::size_t kShortCidLen = 16;
constexpr std::size_t kReceiveBatch = 64;
constexpr std::size_t kMaxPendingIncoming = 64;
// A Retry's token is for the Initial that answers it, a round trip later.
constexpr ngtcp2_duration kRetryTokenLife = 10 * NGTCP2_SECONDS;
constexpr ngtcp2_duration kRegularTokenLife = 3600 * NGTCP2_SECONDS;

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(std::chrono::nanoseconds(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::string peer_text(const asio::ip::udp::endpoint& from) { return addr_text(platform::normalize_udp_addr(from)); }

const ngtcp2_sockaddr* sockaddr_of(const asio::ip::udp::endpoint& e) {
    return reinterpret_cast<const ngtcp2_sockaddr*>(e.data());
}
ngtcp2_socklen socklen_of(const asio::ip::udp::endpoint& e) { return static_cast<ngtcp2_socklen>(e.size()); }
}  // namespace

// ---- Incoming --------------------------------------------------------------------------

Incoming::~Incoming() {
    if (ep_) refuse();
}

asio::ip::udp::endpoint Incoming::remote_address() const { return from_; }

Result<std::shared_ptr<Connection>> Incoming::accept() {
    auto ep = std::move(ep_);
    if (!ep || ep->closed_) return fail("the endpoint is closed");
    ep->pending_.erase(Cid(reinterpret_cast<const char*>(hd_.dcid.data), hd_.dcid.datalen));
    if (!ep->server_config_) return fail("the endpoint no longer accepts connections");
    auto conn = Connection::make_server(ep, hd_, from_, ep->server_config_, proof_);
    if (!conn) return conn;
    ep->handshakes_->add(*conn, ep->server_config_->handshakes.deadline);
    (*conn)->on_packet(packet_);
    (*conn)->flush();
    return conn;
}

void Incoming::refuse() {
    auto ep = std::move(ep_);
    if (!ep || ep->closed_) return;
    ep->pending_.erase(Cid(reinterpret_cast<const char*>(hd_.dcid.data), hd_.dcid.datalen));
    ep->refuse(hd_, from_);
}

// ---- Endpoint --------------------------------------------------------------------------

namespace {

Endpoint::Strand strand_for(const asio::any_io_executor& ex) {
    if (const auto* strand = ex.target<Endpoint::Strand>()) return *strand;
    return asio::make_strand(ex);
}

}  // namespace

Endpoint::Endpoint(const asio::any_io_executor& ex, std::shared_ptr<PunchSocket> socket)
    : strand_(strand_for(ex)),
      socket_(std::move(socket)),
      handshakes_(std::make_shared<HandshakeWatch>(strand_)),
      incoming_signal_(strand_) {
    local_ = socket_->local_endpoint();
    gnutls_rnd(GNUTLS_RND_KEY, reset_secret_.data(), reset_secret_.size());
    gnutls_rnd(GNUTLS_RND_KEY, token_secret_.data(), token_secret_.size());
}

Endpoint::~Endpoint() = default;

namespace {

// The io_context behind an executor, through any strands wrapped around it; none for
// another kind of context.
asio::io_context* io_context_of(const asio::any_io_executor& ex) {
    using Tracked = decltype(asio::require(std::declval<asio::io_context::executor_type>(),
                                           asio::execution::outstanding_work.tracked));
    if (const auto* e = ex.target<asio::io_context::executor_type>()) return &e->context();
    if (const auto* e = ex.target<Tracked>()) return &e->context();
    if (const auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
        return &s->get_inner_executor().context();
    if (const auto* s = ex.target<Endpoint::Strand>()) return io_context_of(s->get_inner_executor());
    return nullptr;
}

}  // namespace

bool Endpoint::called_off_strand() const {
    if (strand_.running_in_this_thread()) return false;
    auto* io = io_context_of(strand_.get_inner_executor());
    return !io || io->get_executor().running_in_this_thread();
}

Result<std::shared_ptr<Endpoint>> Endpoint::create(const asio::any_io_executor& ex,
                                                   std::shared_ptr<PunchSocket> socket) {
    if (!socket || !socket->socket().is_open()) return fail("the UDP socket is not open");
    std::shared_ptr<Endpoint> ep(new Endpoint(ex, std::move(socket)));
    boost::system::error_code ec;
    ep->socket_->socket().non_blocking(true, ec);
    ep->socket_->enable_receive_offload();
    if (ec) return fail("can't make the UDP socket non-blocking", Error{ec.message()});
    asio::co_spawn(ep->strand_, ep->receive_loop(), asio::detached);
    return ep;
}

void Endpoint::set_server_config(std::shared_ptr<const ServerConfig> config) {
    asio::dispatch(strand_, [self = shared_from_this(), config = std::move(config)]() mutable {
        self->server_config_ = std::move(config);
    });
}

Result<std::shared_ptr<Connection>> Endpoint::connect(const asio::ip::udp::endpoint& remote,
                                                      std::string_view server_name,
                                                      std::shared_ptr<const ClientConfig> config) {
    if (closed_) return fail("the endpoint is closed");
    if (!config || !config->tls) return fail("no client configuration");
    if (remote.address().is_v6() && local_.address().is_v4()) return fail("an IPv4 socket can't reach " + remote.address().to_string());
    auto conn = Connection::make_client(shared_from_this(), remote, server_name, config);
    if (!conn) return conn;
    (*conn)->flush();
    return conn;
}

awaitable<std::optional<Incoming>> Endpoint::accept() {
    auto keep = shared_from_this();
    for (;;) {
        if (!incoming_.empty()) {
            Incoming in = std::move(incoming_.front());
            incoming_.pop_front();
            co_return std::optional<Incoming>(std::move(in));
        }
        if (closed_) co_return std::nullopt;
        co_await incoming_signal_.wait();
    }
}

void Endpoint::close() {
    if (!strand_.running_in_this_thread()) {
        asio::dispatch(strand_, [self = shared_from_this()] { self->close(); });
        return;
    }
    if (closed_) return;
    std::vector<std::shared_ptr<Connection>> all;
    for (auto& [cid, c] : conns_)
        if (std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
    for (auto& c : all) {
        c->close(0, "");
        c->abandon({ConnectionClose::Kind::endpoint, std::nullopt, {}});
    }
    // Turned-away attempts would be answered on a closed socket: drop them quietly.
    for (auto& in : incoming_) in.ep_.reset();
    incoming_.clear();
    closed_ = true;
    handshakes_->stop();
    conns_.clear();
    writable_waiters_.clear();
    boost::system::error_code ec;
    socket_->socket().cancel(ec);
    incoming_signal_.notify();
}

std::size_t Endpoint::connection_count() const {
    std::vector<const Connection*> seen;
    for (auto& [cid, c] : conns_)
        if (std::find(seen.begin(), seen.end(), c.get()) == seen.end()) seen.push_back(c.get());
    return seen.size();
}

void Endpoint::register_cid(const Cid& cid, const std::shared_ptr<Connection>& conn) {
    if (!closed_) conns_[cid] = conn;
}

void Endpoint::unregister_cid(const Cid& cid) { conns_.erase(cid); }

std::error_code Endpoint::send(const asio::ip::udp::endpoint& to, std::span<const std::uint8_t> pkts,
                               std::size_t segment) {
    if (closed_) return std::make_error_code(std::errc::not_connected);
    return socket_->try_send_batch(to, pkts, segment);
}

void Endpoint::when_writable(std::shared_ptr<Connection> conn) {
    writable_waiters_.push_back(std::move(conn));
    if (waiting_writable_) return;
    waiting_writable_ = true;
    socket_->socket().async_wait(asio::socket_base::wait_write,
                                 asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
                                     self->waiting_writable_ = false;
                                     auto waiters = std::move(self->writable_waiters_);
                                     self->writable_waiters_.clear();
                                     if (ec) return;
                                     for (auto& c : waiters) {
                                         c->waiting_writable_ = false;
                                         c->flush();
                                     }
                                 }));
}

awaitable<void> Endpoint::receive_loop() {
    auto self = shared_from_this();
    std::vector<std::uint8_t> buf(65536);
    std::vector<std::shared_ptr<Connection>> touched;
    auto& sock = socket_->socket();
    while (!closed_) {
        boost::system::error_code ec;
        co_await sock.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (closed_) break;
        if (ec) {
            if (ec == asio::error::operation_aborted) break;
            continue;
        }
        for (std::size_t i = 0; i < kReceiveBatch && !closed_; ++i) {
            PunchSocket::Received got;
            std::error_code err = socket_->try_receive(buf, got);
            if (err == std::errc::operation_would_block || err == std::errc::resource_unavailable_try_again) break;
            if (err) continue;  // e.g. ICMP-reported errors on this socket
            std::span<const std::uint8_t> all(buf.data(), got.len);
            socket_->inspect(all, got.stride, got.from);
            const std::size_t step = std::max<std::size_t>(got.stride, 1);
            for (std::size_t off = 0; off < all.size(); off += step)
                dispatch(all.subspan(off, std::min(step, all.size() - off)), got.from, touched);
        }
        for (auto& c : touched) c->flush();
        touched.clear();
    }
}

void Endpoint::dispatch(std::span<const std::uint8_t> pkt, const asio::ip::udp::endpoint& from,
                        std::vector<std::shared_ptr<Connection>>& touched) {
    ngtcp2_version_cid vc;
    int rv = ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), kShortCidLen);
    if (rv != 0) return;  // malformed (punch probes among them) or another version
    Cid dcid(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
    if (auto it = conns_.find(dcid); it != conns_.end()) {
        auto conn = it->second;
        conn->on_packet(pkt);
        if (std::find(touched.begin(), touched.end(), conn) == touched.end()) touched.push_back(conn);
        return;
    }
    if (pending_.contains(dcid)) return;  // a retransmitted Initial of an attempt not answered yet
    if (!(pkt[0] & 0x80)) return;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, pkt.data(), pkt.size()) != 0) return;
    if (!server_config_) {
        refuse(hd, from);
        return;
    }
    auto proof = check_token(hd, from);
    if (!proof) {
        refuse(hd, from, NGTCP2_INVALID_TOKEN);
        return;
    }
    const HandshakeLimits& limits = server_config_->handshakes;
    const std::size_t half_open = incoming_.size() + handshakes_->count();
    // Below the limit an unproven address is only a little work; above it the client
    // answers a Retry first, so a flood from forged addresses stays at the limit.
    if (!proof->original_dcid && proof->token.empty() && half_open >= limits.retry_above) {
        send_retry(hd, from);
        return;
    }
    if (half_open >= limits.max_half_open || incoming_.size() >= kMaxPendingIncoming) {
        trace::warn(trace::kQuicConnectionTarget, "limit hit: too many QUIC handshakes at once, refusing one",
                    {{"peer", peer_text(from)}, {"limit", limits.max_half_open}});
        refuse(hd, from);
        return;
    }
    Incoming in;
    in.ep_ = shared_from_this();
    in.hd_ = hd;
    in.proof_ = std::move(*proof);
    in.packet_.assign(pkt.begin(), pkt.end());
    in.from_ = from;
    pending_.emplace(dcid, true);
    incoming_.push_back(std::move(in));
    incoming_signal_.notify();
}

void Endpoint::refuse(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from, std::uint64_t code) {
    std::array<std::uint8_t, 1200> buf;
    ngtcp2_ssize n =
        ngtcp2_crypto_write_connection_close(buf.data(), buf.size(), hd.version, &hd.scid, &hd.dcid, code, nullptr, 0);
    if (n > 0) (void)send(from, {buf.data(), static_cast<std::size_t>(n)}, static_cast<std::size_t>(n));
    trace::debug(trace::kQuicConnectionTarget, "refused a QUIC connection", {{"peer", peer_text(from)}, {"code", code}});
}

std::optional<AddressProof> Endpoint::check_token(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from) {
    AddressProof proof;
    if (hd.token.len == 0) return proof;
    const std::span<const std::uint8_t> token(hd.token.base, hd.token.len);
    if (token[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
        ngtcp2_cid odcid;
        if (ngtcp2_crypto_verify_retry_token(&odcid, token.data(), token.size(), token_secret_.data(),
                                             token_secret_.size(), hd.version, sockaddr_of(from), socklen_of(from),
                                             &hd.dcid, kRetryTokenLife, now_ns()) != 0)
            return std::nullopt;
        proof.original_dcid = odcid;
    } else if (token[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_REGULAR ||
               ngtcp2_crypto_verify_regular_token(token.data(), token.size(), token_secret_.data(),
                                                  token_secret_.size(), sockaddr_of(from), socklen_of(from),
                                                  kRegularTokenLife, now_ns()) != 0) {
        // A token of another server or an old one proves nothing, but is no offence.
        return proof;
    }
    proof.token.assign(token.begin(), token.end());
    return proof;
}

void Endpoint::send_retry(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from) {
    ngtcp2_cid scid;
    scid.datalen = kShortCidLen;
    gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen);
    std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token;
    const ngtcp2_ssize tokenlen =
        ngtcp2_crypto_generate_retry_token(token.data(), token_secret_.data(), token_secret_.size(), hd.version,
                                           sockaddr_of(from), socklen_of(from), &scid, &hd.dcid, now_ns());
    if (tokenlen < 0) return;
    std::array<std::uint8_t, 1200> buf;
    const ngtcp2_ssize n = ngtcp2_crypto_write_retry(buf.data(), buf.size(), hd.version, &hd.scid, &scid, &hd.dcid,
                                                     token.data(), static_cast<std::size_t>(tokenlen));
    if (n > 0) (void)send(from, {buf.data(), static_cast<std::size_t>(n)}, static_cast<std::size_t>(n));
    trace::debug(trace::kQuicConnectionTarget, "asked a QUIC client to prove its address", {{"peer", peer_text(from)}});
}

// A client that comes back with this token skips the Retry.
void Endpoint::offer_token(ngtcp2_conn* conn, const asio::ip::udp::endpoint& remote) {
    std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_REGULAR_TOKENLEN> token;
    const ngtcp2_ssize n = ngtcp2_crypto_generate_regular_token(token.data(), token_secret_.data(),
                                                                token_secret_.size(), sockaddr_of(remote),
                                                                socklen_of(remote), now_ns());
    if (n > 0) (void)ngtcp2_conn_submit_new_token(conn, token.data(), static_cast<std::size_t>(n));
}

}  // namespace tovrick::link::quic
