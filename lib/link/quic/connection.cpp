#include "link/quic/connection.hpp"

#include <cassert>

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <boost/asio/post.hpp>

#include "base/trace.hpp"
#include "base/trace_filter.hpp"
#include "link/quic/endpoint.hpp"
#include "link/quic/stream_state.hpp"
#include "link/quic/token_memory.hpp"
#include "platform/udp/udp_socket.hpp"

namespace tovrick::link::quic {

namespace asio = boost::asio;
using boost::asio::awaitable;

namespace {

constexpr std::size_t kCidLen = 16;
constexpr std::size_t kMaxPacket = 1500;
constexpr std::size_t kMaxPacketsPerFlush = 64;
// A batch leaves in one UDP send, which the kernel refuses above the largest datagram.
constexpr std::size_t kMaxBatchBytes = 65507;
constexpr std::size_t kMaxVecs = 16;
// Short header, packet number, AEAD tag and the DATAGRAM frame's own header.
constexpr std::size_t kDatagramOverhead = 1 + 20 + 4 + 16 + 1 + 8;

std::uint64_t ns(std::chrono::nanoseconds d) { return static_cast<std::uint64_t>(d.count()); }

void random_bytes(std::uint8_t* dest, std::size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

ngtcp2_cid random_cid(std::size_t len) {
    ngtcp2_cid cid;
    cid.datalen = len;
    random_bytes(cid.data, len);
    return cid;
}

Cid cid_key(const std::uint8_t* data, std::size_t len) { return Cid(reinterpret_cast<const char*>(data), len); }

void log_ngtcp2(void*, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    trace::trace(trace::kQuicProtocolTarget, buf);
}

template <class T>
T& self(void* user_data) {
    return *static_cast<T*>(user_data);
}

}  // namespace

// Static trampolines from ngtcp2's C callbacks to the connection.
struct ConnectionCallbacks {
    static Connection& c(void* ud) { return self<Connection>(ud); }

    static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
        gnutls_rnd(GNUTLS_RND_NONCE, dest, len);
    }
    static int new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void* ud) {
        return c(ud).on_new_cid(cid, token, len);
    }
    static int remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) { return c(ud).on_remove_cid(cid); }
    static int handshake_completed(ngtcp2_conn*, void* ud) { return c(ud).on_handshake_completed(); }
    static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                const std::uint8_t* data, std::size_t len, void* ud, void*) {
        return c(ud).on_stream_data(id, flags, {data, len});
    }
    static int stream_open(ngtcp2_conn*, std::int64_t id, void* ud) { return c(ud).on_stream_open(id); }
    static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* ud,
                            void*) {
        return c(ud).on_stream_close(id, flags, code);
    }
    static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* ud, void*) {
        return c(ud).on_stream_reset(id, code);
    }
    static int acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* ud, void*) {
        return c(ud).on_acked(id, offset, len);
    }
    static int extend_streams(ngtcp2_conn*, std::uint64_t, void* ud) {
        c(ud).streams_signal_.notify();
        return 0;
    }
    static int extend_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void*) {
        return c(ud).on_extend_stream_data(id);
    }
    static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* ud) {
        return c(ud).on_datagram({data, len});
    }
    static int recv_new_token(ngtcp2_conn*, const ngtcp2_vec* token, void* ud) {
        TokenMemory::process().remember(c(ud).remote_address(), {token->base, token->len});
        return 0;
    }

    static ngtcp2_callbacks table(bool server) {
        ngtcp2_callbacks cb{};
        if (server) {
            cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        } else {
            cb.client_initial = ngtcp2_crypto_client_initial_cb;
            cb.recv_new_token = recv_new_token;
        }
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = rand;
        cb.get_new_connection_id = new_cid;
        cb.remove_connection_id = remove_cid;
        cb.handshake_completed = handshake_completed;
        cb.recv_stream_data = recv_stream_data;
        cb.stream_open = stream_open;
        cb.stream_close = stream_close;
        cb.stream_reset = stream_reset;
        cb.acked_stream_data_offset = acked;
        cb.extend_max_local_streams_bidi = extend_streams;
        cb.extend_max_local_streams_uni = extend_streams;
        cb.extend_max_stream_data = extend_stream_data;
        cb.recv_datagram = recv_datagram;
        return cb;
    }
};

Connection::Connection(std::shared_ptr<Endpoint> ep, bool server, const TransportConfig& transport,
                       asio::ip::udp::endpoint remote)
    : ep_(std::move(ep)),
      server_(server),
      transport_(transport),
      remote_(remote),
      local_(ep_->local_endpoint()),
      timer_(ep_->executor()),
      state_signal_(ep_->executor()),
      streams_signal_(ep_->executor()),
      dgram_signal_(ep_->executor()) {
    tls_ctx_.conn_ref.user_data = this;
    tls_ctx_.conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
        return static_cast<Connection*>(ref->user_data)->conn_;
    };
}

Connection::~Connection() {
    if (conn_) ngtcp2_conn_del(conn_);
}

void Connection::check_strand() const {
    assert(!ep_->called_off_strand() && "a QUIC connection used off its endpoint's strand");
}

std::uint64_t Connection::now() const {
    return ns(std::chrono::steady_clock::now().time_since_epoch());
}

ngtcp2_path Connection::path() const {
    ngtcp2_path p{};
    p.local.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(local_.data()));
    p.local.addrlen = static_cast<ngtcp2_socklen>(local_.size());
    p.remote.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(remote_.data()));
    p.remote.addrlen = static_cast<ngtcp2_socklen>(remote_.size());
    return p;
}

asio::ip::udp::endpoint Connection::remote_address() const { return platform::normalize_udp_addr(remote_); }

Result<void> Connection::init_ngtcp2(const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                     const ngtcp2_pkt_hd* client_initial, const AddressProof* proof) {
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now();
    // BBR as asked; ngtcp2 0.12 has no initial congestion window setting (it starts at
    // ten packets) and runs path-MTU discovery on its own fixed schedule.
    settings.cc_algo = NGTCP2_CC_ALGO_BBR;
    settings.initial_rtt = ns(transport_.initial_rtt);
    settings.max_tx_udp_payload_size = transport_.max_udp_payload;
    settings.no_pmtud = transport_.path_mtu_discovery ? 0 : 1;
    settings.max_window = transport_.receive_window;
    settings.max_stream_window = transport_.stream_receive_window;
    if (trace::enabled(trace::Level::trace, trace::kQuicProtocolTarget)) settings.log_printf = log_ngtcp2;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = transport_.stream_receive_window;
    params.initial_max_stream_data_bidi_remote = transport_.stream_receive_window;
    params.initial_max_stream_data_uni = transport_.stream_receive_window;
    params.initial_max_data = transport_.receive_window;
    params.initial_max_streams_bidi = transport_.max_concurrent_bidi_streams;
    params.initial_max_streams_uni = transport_.max_concurrent_uni_streams;
    params.max_idle_timeout = ns(transport_.idle_timeout);
    params.max_datagram_frame_size = transport_.max_datagram_frame_size;
    params.active_connection_id_limit = 4;

    ngtcp2_path p = path();
    ngtcp2_callbacks cb = ConnectionCallbacks::table(server_);
    int rv;
    if (server_) {
        params.original_dcid = proof->original_dcid.value_or(client_initial->dcid);
        if (proof->original_dcid) {
            params.retry_scid = client_initial->dcid;
            params.retry_scid_present = 1;
        }
        // A proven address lifts the limit on what may be sent before the client answers.
        settings.token = {const_cast<std::uint8_t*>(proof->token.data()), proof->token.size()};
        params.stateless_reset_token_present = 1;
        const auto& secret = ep_->reset_secret();
        ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, secret.data(), secret.size(),
                                                     &scid);
        rv = ngtcp2_conn_server_new(&conn_, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                    this);
    } else {
        // ngtcp2 copies the token.
        const std::vector<std::uint8_t> token = TokenMemory::process().take(remote_address());
        settings.token = {const_cast<std::uint8_t*>(token.data()), token.size()};
        rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                    this);
    }
    if (rv != 0) return fail("can't create the QUIC connection", Error{ngtcp2_strerror(rv)});
    ngtcp2_conn_set_tls_native_handle(conn_, tls_session_.get());
    if (transport_.keep_alive) ngtcp2_conn_set_keep_alive_timeout(conn_, ns(*transport_.keep_alive));
    return {};
}

Result<std::shared_ptr<Connection>> Connection::make_client(std::shared_ptr<Endpoint> ep,
                                                            const asio::ip::udp::endpoint& remote,
                                                            std::string_view server_name,
                                                            std::shared_ptr<const ClientConfig> config) {
    auto remote_form = platform::socket_form(remote, ep->local_endpoint());
    std::shared_ptr<Connection> c(new Connection(ep, false, config->transport, remote_form));
    auto session = config->tls->new_session(c->tls_ctx_, server_name);
    if (!session) return std::unexpected(session.error());
    c->tls_session_ = std::move(*session);
    c->config_keepalive_ = config;
    c->expected_alpn_ = config->tls->alpn();
    ngtcp2_cid scid = random_cid(kCidLen);
    ngtcp2_cid dcid = random_cid(18);
    if (auto r = c->init_ngtcp2(dcid, scid, nullptr, nullptr); !r) return std::unexpected(r.error());
    Cid key = cid_key(scid.data, scid.datalen);
    c->cids_.push_back(key);
    ep->register_cid(key, c);
    return c;
}

Result<std::shared_ptr<Connection>> Connection::make_server(std::shared_ptr<Endpoint> ep, const ngtcp2_pkt_hd& hd,
                                                            const asio::ip::udp::endpoint& remote,
                                                            std::shared_ptr<const ServerConfig> config,
                                                            const AddressProof& proof) {
    std::shared_ptr<Connection> c(new Connection(ep, true, config->transport, remote));
    auto session = config->tls->new_session(c->tls_ctx_);
    if (!session) return std::unexpected(session.error());
    c->tls_session_ = std::move(*session);
    c->config_keepalive_ = config;
    c->expected_alpn_ = config->tls->alpn();
    ngtcp2_cid scid = random_cid(kCidLen);
    if (auto r = c->init_ngtcp2(hd.scid, scid, &hd, &proof); !r) return std::unexpected(r.error());
    for (const ngtcp2_cid* id : std::array<const ngtcp2_cid*, 2>{&scid, &hd.dcid}) {
        Cid key = cid_key(id->data, id->datalen);
        c->cids_.push_back(key);
        ep->register_cid(key, c);
    }
    return c;
}

// ---- callbacks -------------------------------------------------------------------------

int Connection::on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len) {
    *cid = random_cid(len);
    const auto& secret = ep_->reset_secret();
    if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) != 0)
        return NGTCP2_ERR_CALLBACK_FAILURE;
    Cid key = cid_key(cid->data, cid->datalen);
    cids_.push_back(key);
    ep_->register_cid(key, shared_from_this());
    return 0;
}

int Connection::on_remove_cid(const ngtcp2_cid* cid) {
    Cid key = cid_key(cid->data, cid->datalen);
    std::erase(cids_, key);
    ep_->unregister_cid(key);
    return 0;
}

int Connection::on_handshake_completed() {
    if (!server_ && tls_session_.selected_alpn() != expected_alpn_) {
        tls_ctx_.failure = "the server didn't agree to the application protocol";
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    phase_ = ConnectionPhase::established;
    if (server_) ep_->offer_token(conn_, remote_);
    trace::debug(trace::kQuicConnectionTarget, "QUIC handshake finished",
                 {{"peer", remote_address().address().to_string() + ":" + std::to_string(remote_.port())},
                  {"server", server_}});
    state_signal_.notify();
    return 0;
}

std::shared_ptr<StreamState> Connection::add_stream(std::int64_t id) {
    auto s = std::make_shared<StreamState>(ep_->executor(), id);
    streams_[id] = s;
    return s;
}

int Connection::on_stream_open(std::int64_t id) {
    auto s = add_stream(id);
    (ngtcp2_is_bidi_stream(id) ? incoming_bi_ : incoming_uni_).push_back(std::move(s));
    streams_signal_.notify();
    return 0;
}

int Connection::on_stream_data(std::int64_t id, std::uint32_t flags, std::span<const std::uint8_t> data) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return 0;
    StreamState& s = *it->second;
    if (s.read_stopped) {
        // Nobody will read it: give the credit straight back.
        ngtcp2_conn_extend_max_stream_offset(conn_, id, data.size());
        ngtcp2_conn_extend_max_offset(conn_, data.size());
        return 0;
    }
    if (!data.empty()) {
        // Frames are small: gather them into blocks rather than one allocation each.
        constexpr std::size_t kBlock = 64 * 1024;
        if (s.received.empty() || s.received.back().capacity() - s.received.back().size() < data.size()) {
            s.received.emplace_back();
            s.received.back().reserve(std::max(kBlock, data.size()));
        }
        s.received.back().insert(s.received.back().end(), data.begin(), data.end());
        s.buffered += data.size();
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.fin_received = true;
    s.recv_signal.notify();
    return 0;
}

int Connection::on_stream_close(std::int64_t id, std::uint32_t flags, std::uint64_t code) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return 0;
    StreamState& s = *it->second;
    const bool app_code = flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET;
    const bool local = ngtcp2_conn_is_local_stream(conn_, id);
    // ngtcp2 0.12 reports a peer's STOP_SENDING only through the code of the reset it
    // answers with, which arrives here.
    if (app_code && (local || ngtcp2_is_bidi_stream(id)) && !s.reset_sent && !s.stop_code && !s.fin_handed)
        s.stop_code = code;
    if (app_code && !local && !s.fin_received && !s.reset_code) s.reset_code = code;
    s.send_finished = true;
    s.unacked.clear();
    unschedule(s);
    s.send_signal.notify();
    s.recv_signal.notify();
    streams_.erase(it);
    return 0;
}

// The peer may keep the configured number of streams open: a stream of the peer's
// counts until the application has read it to its end, seen its reset or stopped it.
void Connection::return_stream_credit(StreamState& s) {
    if (s.credit_returned || ngtcp2_conn_is_local_stream(conn_, s.id)) return;
    s.credit_returned = true;
    // ngtcp2 0.12 never reports a finished stream of the peer's as closed (and keeps
    // its own record of it, some 200 bytes, until the connection ends); ours goes now.
    if (!ngtcp2_is_bidi_stream(s.id)) streams_.erase(s.id);
    if (phase_ != ConnectionPhase::established && phase_ != ConnectionPhase::handshaking) return;
    if (ngtcp2_is_bidi_stream(s.id))
        ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
    else
        ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    schedule_flush();
}

int Connection::on_stream_reset(std::int64_t id, std::uint64_t code) {
    if (auto it = streams_.find(id); it != streams_.end()) {
        it->second->reset_code = code;
        it->second->recv_signal.notify();
    }
    return 0;
}

int Connection::on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
    if (auto it = streams_.find(id); it != streams_.end()) {
        it->second->release_acked(offset + len);
        it->second->send_signal.notify();
    }
    return 0;
}

int Connection::on_extend_stream_data(std::int64_t id) {
    if (auto it = streams_.find(id); it != streams_.end()) {
        StreamState& s = *it->second;
        s.blocked = false;
        if (s.has_send_work()) schedule(s);
    }
    return 0;
}

int Connection::on_datagram(std::span<const std::uint8_t> data) {
    // A bounded queue: the oldest unread datagrams make room.
    while (!dgram_in_.empty() && dgram_in_bytes_ + data.size() > transport_.datagram_receive_buffer) {
        dgram_in_bytes_ -= dgram_in_.front().size();
        dgram_in_.pop_front();
    }
    if (data.size() > transport_.datagram_receive_buffer) return 0;
    dgram_in_.emplace_back(data.begin(), data.end());
    dgram_in_bytes_ += data.size();
    dgram_signal_.notify();
    return 0;
}

// ---- packets in ------------------------------------------------------------------------

void Connection::on_packet(std::span<const std::uint8_t> pkt) {
    if (phase_ == ConnectionPhase::closing) {
        // Answering every packet would let whoever knows the connection's id set our send
        // rate: only the 1st, 2nd, 4th, 8th... get the close again.
        if (!close_pkt_.empty() && std::has_single_bit(++closing_packets_)) send_packet(close_pkt_, close_pkt_.size());
        return;
    }
    if (phase_ == ConnectionPhase::draining || phase_ == ConnectionPhase::closed) return;
    ngtcp2_path p = path();
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(conn_, &p, &pi, pkt.data(), pkt.size(), now());
    if (rv == 0) return;
    if (rv == NGTCP2_ERR_DRAINING) {
        enter_draining(peer_close_record());
        return;
    }
    if (rv == NGTCP2_ERR_DROP_CONN) {
        abandon({ConnectionClose::Kind::transport, std::nullopt, "connection dropped"});
        return;
    }
    fail_connection(rv);
}

ConnectionClose Connection::peer_close_record() const {
    ngtcp2_connection_close_error e;
    ngtcp2_conn_get_connection_close_error(conn_, &e);
    const ngtcp2_connection_close_error* err = &e;
    std::string reason(reinterpret_cast<const char*>(err->reason), err->reasonlen);
    if (err->type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION)
        return {ConnectionClose::Kind::application, err->error_code, reason};
    if (err->error_code >= NGTCP2_CRYPTO_ERROR && err->error_code <= (NGTCP2_CRYPTO_ERROR | 0xff) && reason.empty())
        reason = "TLS alert " + std::to_string(err->error_code & 0xff);
    return {ConnectionClose::Kind::transport, err->error_code, reason};
}

// A local failure: tell the peer why, then close.
void Connection::fail_connection(int liberr) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ConnectionClose why{ConnectionClose::Kind::transport, std::nullopt, ngtcp2_strerror(liberr)};
    if (liberr == NGTCP2_ERR_CRYPTO || !tls_ctx_.failure.empty()) {
        std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
        why = {ConnectionClose::Kind::handshake, std::nullopt,
               tls_ctx_.failure.empty() ? "TLS handshake failed (alert " + std::to_string(alert) + ")"
                                        : tls_ctx_.failure};
    } else {
        ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    }
    std::vector<std::uint8_t> buf(kMaxPacket);
    ngtcp2_path p = path();
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &p, &pi, buf.data(), buf.size(), &ccerr, now());
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    enter_closing(std::move(buf), std::move(why));
}

// ---- closing ---------------------------------------------------------------------------

void Connection::close(std::uint64_t code, std::string_view reason) {
    check_strand();
    if (phase_ == ConnectionPhase::closing || phase_ == ConnectionPhase::draining || phase_ == ConnectionPhase::closed)
        return;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(&ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                        reason.size());
    std::vector<std::uint8_t> buf(kMaxPacket);
    ngtcp2_path p = path();
    ngtcp2_pkt_info pi{};
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &p, &pi, buf.data(), buf.size(), &ccerr, now());
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    enter_closing(std::move(buf), {ConnectionClose::Kind::local, code, std::string(reason)});
}

void Connection::enter_closing(std::vector<std::uint8_t> close_pkt, ConnectionClose why) {
    if (!close_) close_ = std::move(why);
    phase_ = ConnectionPhase::closing;
    close_pkt_ = std::move(close_pkt);
    if (!close_pkt_.empty()) send_packet(close_pkt_, close_pkt_.size());
    trace::debug(trace::kQuicConnectionTarget, "QUIC connection closing", {{"error", close_->text()}});
    wake_all();
    start_drain_timer();
}

void Connection::enter_draining(ConnectionClose why) {
    if (!close_) close_ = std::move(why);
    phase_ = ConnectionPhase::draining;
    trace::debug(trace::kQuicConnectionTarget, "QUIC connection closed by peer", {{"error", close_->text()}});
    wake_all();
    start_drain_timer();
}

// The closing and draining periods last three probe time-outs (RFC 9000, 10.2).
void Connection::start_drain_timer() {
    timer_.expires_after(std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_)));
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) self->finalize();
    });
}

void Connection::abandon(ConnectionClose why) {
    if (phase_ == ConnectionPhase::closed) return;
    if (!close_) close_ = std::move(why);
    wake_all();
    finalize();
}

void Connection::finalize() {
    if (phase_ == ConnectionPhase::closed) return;
    phase_ = ConnectionPhase::closed;
    timer_.cancel();
    auto keep = shared_from_this();
    for (const Cid& id : cids_) ep_->unregister_cid(id);
    cids_.clear();
    for (auto& [id, s] : streams_) {
        s->unacked.clear();
        s->unsent.clear();
    }
    wake_all();
}

void Connection::wake_all() {
    state_signal_.notify();
    streams_signal_.notify();
    dgram_signal_.notify();
    for (auto& [id, s] : streams_) {
        s->send_signal.notify();
        s->recv_signal.notify();
    }
}

std::string Connection::lost_text() const { return close_ ? close_->text() : std::string("connection closed"); }

// ---- timer -----------------------------------------------------------------------------

// Re-arming costs a system call, and ngtcp2's expiry moves on nearly every event: the
// timer is moved only when the expiry comes earlier. One that fires before a later
// expiry finds nothing to do and arms the timer anew.
void Connection::arm_timer() {
    if (phase_ != ConnectionPhase::handshaking && phase_ != ConnectionPhase::established) return;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
    if (expiry >= timer_expiry_) return;
    timer_expiry_ = expiry;
    std::uint64_t t = now();
    auto delay = std::chrono::nanoseconds(expiry > t ? expiry - t : 0);
    timer_.expires_after(delay);
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->on_timer();
    });
}

void Connection::on_timer() {
    timer_expiry_ = UINT64_MAX;
    if (phase_ != ConnectionPhase::handshaking && phase_ != ConnectionPhase::established) return;
    int rv = ngtcp2_conn_handle_expiry(conn_, now());
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        trace::debug(trace::kQuicConnectionTarget, "QUIC connection timed out");
        abandon({ConnectionClose::Kind::timed_out, std::nullopt, {}});
        return;
    }
    if (rv != 0) {
        fail_connection(rv);
        return;
    }
    flush();
}

// ---- packets out -----------------------------------------------------------------------

void Connection::schedule_flush() {
    if (flush_posted_) return;
    flush_posted_ = true;
    asio::post(ep_->executor(), [self = shared_from_this()] {
        self->flush_posted_ = false;
        self->flush();
    });
}

void Connection::flush() {
    if (phase_ != ConnectionPhase::handshaking && phase_ != ConnectionPhase::established) return;
    if (waiting_writable_) return;
    if (!blocked_pkt_.empty()) {
        std::vector<std::uint8_t> pkt = std::move(blocked_pkt_);
        blocked_pkt_.clear();
        if (!send_packet(pkt, blocked_segment_)) return;
    }
    if (write_packets()) arm_timer();
}

bool Connection::send_packet(std::span<const std::uint8_t> pkt, std::size_t segment) {
    std::error_code ec = ep_->send(remote_, pkt, segment);
    if (ec == std::errc::operation_would_block || ec == std::errc::resource_unavailable_try_again) {
        blocked_pkt_.assign(pkt.begin(), pkt.end());
        blocked_segment_ = segment;
        waiting_writable_ = true;
        ep_->when_writable(shared_from_this());
        return false;
    }
    // Any other send error is a lost packet; loss recovery takes care of it.
    return true;
}

bool Connection::write_datagrams(std::uint8_t* buf, std::size_t cap, std::size_t& len, ngtcp2_path* p) {
    while (!dgram_out_.empty()) {
        auto& d = dgram_out_.front();
        ngtcp2_vec vec{d.data(), d.size()};
        int accepted = 0;
        ngtcp2_pkt_info pi{};
        ngtcp2_ssize n = ngtcp2_conn_writev_datagram(conn_, p, &pi, buf, cap, &accepted,
                                                     NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &vec, 1, now());
        if (accepted || n == NGTCP2_ERR_INVALID_ARGUMENT) {
            dgram_out_bytes_ -= d.size();
            dgram_out_.pop_front();
        }
        if (n == NGTCP2_ERR_WRITE_MORE) continue;
        if (n < 0) {
            if (n == NGTCP2_ERR_INVALID_ARGUMENT) continue;
            fail_connection(static_cast<int>(n));
            return false;
        }
        len = static_cast<std::size_t>(n);
        return true;
    }
    len = 0;
    return true;
}

bool Connection::send_batch() {
    if (batch_len_ == 0) return true;
    bool ok = send_packet({batch_.data(), batch_len_}, batch_segment_);
    batch_len_ = 0;
    batch_segment_ = 0;
    return ok;
}

// A packet of `len` bytes was written at the batch's end. A batch holds packets of one
// size, the last one possibly shorter; false when the socket would not take it.
bool Connection::add_to_batch(std::size_t len) {
    if (batch_segment_ != 0 && len > batch_segment_) {
        const std::size_t start = batch_len_;
        if (!send_batch()) return false;
        std::memmove(batch_.data(), batch_.data() + start, len);
    }
    if (batch_segment_ == 0) batch_segment_ = len;
    batch_len_ += len;
    return len < batch_segment_ ? send_batch() : true;
}

// Fills and sends packets until ngtcp2 has nothing more, congestion or pacing stops it,
// or the batch limit is reached. Datagrams go first, then streams by priority.
bool Connection::write_packets() {
    batch_.resize(kMaxPacketsPerFlush * kMaxPacket);
    batch_len_ = 0;
    batch_segment_ = 0;
    ngtcp2_path p = path();
    const std::size_t payload = ngtcp2_conn_get_max_tx_udp_payload_size(conn_);
    const std::size_t cap = std::min(payload, kMaxPacket);
    const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn_);
    const std::size_t max_pkts = std::clamp<std::size_t>(quantum / std::max<std::size_t>(payload, 1), 1,
                                                         kMaxPacketsPerFlush);
    std::size_t sent = 0;
    bool blocked = false;
    while (sent < max_pkts && !blocked) {
        if (batch_len_ + cap > kMaxBatchBytes && !send_batch()) {
            blocked = true;
            break;
        }
        std::uint8_t* out = batch_.data() + batch_len_;
        std::size_t len = 0;
        if (!dgram_out_.empty()) {
            if (!write_datagrams(out, cap, len, &p)) return false;
            if (len > 0) {
                ++sent;
                blocked = !add_to_batch(len);
                continue;
            }
        }
        // Owned across the write: a callback of ngtcp2 may erase the stream from the table.
        const std::shared_ptr<StreamState> s = next_scheduled();
        std::array<ngtcp2_vec, kMaxVecs> vecs;
        std::size_t nvecs = 0;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        std::int64_t sid = -1;
        if (s) {
            sid = s->id;
            std::size_t off = s->unsent_off;
            for (auto& chunk : s->unsent) {
                if (nvecs == vecs.size()) break;
                vecs[nvecs++] = {chunk.data() + off, chunk.size() - off};
                off = 0;
            }
            if (s->fin_queued && nvecs == s->unsent.size()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        ngtcp2_ssize datalen = -1;
        ngtcp2_pkt_info pi{};
        ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &p, &pi, out, cap, &datalen, flags, sid, vecs.data(), nvecs,
                                                   now());
        if (s && datalen >= 0) account_handed(*s, static_cast<std::size_t>(datalen), flags & NGTCP2_WRITE_STREAM_FLAG_FIN);
        if (n == NGTCP2_ERR_WRITE_MORE) continue;
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
            s->blocked = true;
            unschedule(*s);
            continue;
        }
        if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
            // The peer stopped it: ngtcp2 resets the stream and reports the code on close.
            s->peer_stopping = true;
            unschedule(*s);
            continue;
        }
        if (n < 0) {
            fail_connection(static_cast<int>(n));
            return false;
        }
        if (n == 0) break;
        ++sent;
        blocked = !add_to_batch(static_cast<std::size_t>(n));
    }
    if (!blocked) send_batch();
    ngtcp2_conn_update_pkt_tx_time(conn_, now());
    return true;
}

// `len` more bytes of the stream went into a packet, with the finish when `fin` was asked.
void Connection::account_handed(StreamState& s, std::size_t len, bool fin) {
    s.handed += len;
    while (len > 0) {
        auto& front = s.unsent.front();
        std::size_t take = std::min(len, front.size() - s.unsent_off);
        s.unsent_off += take;
        len -= take;
        if (s.unsent_off == front.size()) {
            s.unacked.push_back(std::move(front));
            s.unsent.pop_front();
            s.unsent_off = 0;
        }
    }
    if (fin && s.unsent.empty()) s.fin_handed = true;
    s.send_signal.notify();
    if (s.has_send_work())
        rotate(s);
    else
        unschedule(s);
}

// ---- scheduling ------------------------------------------------------------------------

void Connection::schedule(StreamState& s) {
    if (s.scheduled || s.blocked) return;
    s.scheduled = true;
    schedule_[s.priority].push_back(s.id);
}

void Connection::unschedule(StreamState& s) {
    if (!s.scheduled) return;
    s.scheduled = false;
    auto it = schedule_.find(s.priority);
    if (it == schedule_.end()) return;
    std::erase(it->second, s.id);
    if (it->second.empty()) schedule_.erase(it);
}

std::shared_ptr<StreamState> Connection::next_scheduled() {
    while (!schedule_.empty()) {
        auto& q = schedule_.begin()->second;
        auto it = streams_.find(q.front());
        if (it != streams_.end() && it->second->has_send_work()) return it->second;
        if (it != streams_.end()) it->second->scheduled = false;
        q.pop_front();
        if (q.empty()) schedule_.erase(schedule_.begin());
    }
    return nullptr;
}

// Equal priorities take turns packet by packet.
void Connection::rotate(StreamState& s) {
    auto& q = schedule_[s.priority];
    if (!q.empty() && q.front() == s.id) {
        q.pop_front();
        q.push_back(s.id);
    }
}

void Connection::set_priority(StreamState& s, std::int32_t prio) {
    check_strand();
    if (s.priority == prio) return;
    bool was = s.scheduled;
    unschedule(s);
    s.priority = prio;
    if (was) schedule(s);
}

// ---- stream operations -----------------------------------------------------------------

awaitable<Result<void>> Connection::handshake() {
    check_strand();
    auto keep = shared_from_this();
    while (phase_ == ConnectionPhase::handshaking) co_await state_signal_.wait();
    if (phase_ == ConnectionPhase::established) co_return Result<void>{};
    co_return fail(lost_text());
}

awaitable<std::expected<std::shared_ptr<StreamState>, StreamWriteError>> Connection::open_stream(bool bidi,
                                                                                                  std::int32_t prio) {
    check_strand();
    auto keep = shared_from_this();
    while (phase_ == ConnectionPhase::handshaking) co_await state_signal_.wait();
    for (;;) {
        if (phase_ != ConnectionPhase::established)
            co_return std::unexpected(StreamWriteError{StreamWriteError::ConnectionLost{lost_text()}});
        std::int64_t id = -1;
        int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) : ngtcp2_conn_open_uni_stream(conn_, &id, nullptr);
        if (rv == 0) {
            auto s = add_stream(id);
            s->priority = prio;
            co_return s;
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
            co_return std::unexpected(StreamWriteError{StreamWriteError::ConnectionLost{ngtcp2_strerror(rv)}});
        co_await streams_signal_.wait();
    }
}

awaitable<std::expected<SendStream, StreamWriteError>> Connection::open_uni(std::int32_t priority) {
    auto s = co_await open_stream(false, priority);
    if (!s) co_return std::unexpected(s.error());
    co_return SendStream(shared_from_this(), *s);
}

awaitable<std::expected<std::pair<SendStream, RecvStream>, StreamWriteError>> Connection::open_bi(
    std::int32_t priority) {
    auto s = co_await open_stream(true, priority);
    if (!s) co_return std::unexpected(s.error());
    co_return std::pair{SendStream(shared_from_this(), *s), RecvStream(shared_from_this(), *s)};
}

awaitable<std::expected<RecvStream, StreamReadError>> Connection::accept_uni() {
    check_strand();
    auto keep = shared_from_this();
    for (;;) {
        if (!incoming_uni_.empty()) {
            auto s = std::move(incoming_uni_.front());
            incoming_uni_.pop_front();
            co_return RecvStream(keep, std::move(s));
        }
        if (phase_ != ConnectionPhase::handshaking && phase_ != ConnectionPhase::established)
            co_return std::unexpected(StreamReadError{StreamReadError::ConnectionLost{lost_text()}});
        co_await streams_signal_.wait();
    }
}

awaitable<std::expected<std::pair<SendStream, RecvStream>, StreamReadError>> Connection::accept_bi() {
    check_strand();
    auto keep = shared_from_this();
    for (;;) {
        if (!incoming_bi_.empty()) {
            auto s = std::move(incoming_bi_.front());
            incoming_bi_.pop_front();
            co_return std::pair{SendStream(keep, s), RecvStream(keep, s)};
        }
        if (phase_ != ConnectionPhase::handshaking && phase_ != ConnectionPhase::established)
            co_return std::unexpected(StreamReadError{StreamReadError::ConnectionLost{lost_text()}});
        co_await streams_signal_.wait();
    }
}

std::optional<StreamWriteError> Connection::write_error(const StreamState& s) const {
    check_strand();
    if (s.stop_code) return StreamWriteError{StreamWriteError::Stopped{clamp_code(*s.stop_code)}};
    if (phase_ != ConnectionPhase::established && phase_ != ConnectionPhase::handshaking)
        return StreamWriteError{StreamWriteError::ConnectionLost{lost_text()}};
    return std::nullopt;
}

awaitable<std::expected<void, StreamWriteError>> Connection::write_chunk(StreamState& s,
                                                                          std::vector<std::uint8_t> chunk) {
    check_strand();
    auto keep = shared_from_this();
    if (auto e = write_error(s)) co_return std::unexpected(*e);
    if (s.send_finished || s.fin_queued) co_return std::unexpected(StreamWriteError{StreamWriteError::ClosedStream{}});
    if (chunk.empty()) co_return std::expected<void, StreamWriteError>{};
    s.queued += chunk.size();
    const std::uint64_t end = s.queued;
    s.unsent.push_back(std::move(chunk));
    schedule(s);
    schedule_flush();
    while (s.handed < end) {
        if (auto e = write_error(s)) co_return std::unexpected(*e);
        if (s.send_finished) co_return std::unexpected(StreamWriteError{StreamWriteError::ClosedStream{}});
        co_await s.send_signal.wait();
    }
    co_return std::expected<void, StreamWriteError>{};
}

bool Connection::send_acked(const StreamState& s) const {
    return s.unsent.empty() && s.unacked.empty() && (!s.fin_queued || s.fin_handed);
}

std::expected<void, StreamWriteError> Connection::finish(StreamState& s) {
    check_strand();
    if (s.send_finished || s.fin_queued) return std::unexpected(StreamWriteError{StreamWriteError::ClosedStream{}});
    s.fin_queued = true;
    schedule(s);
    schedule_flush();
    return {};
}

std::expected<void, StreamWriteError> Connection::reset(StreamState& s, std::uint32_t code) {
    check_strand();
    if (phase_ == ConnectionPhase::closed || s.send_finished)
        return std::unexpected(StreamWriteError{StreamWriteError::ClosedStream{}});
    s.send_finished = true;
    s.reset_sent = true;
    unschedule(s);
    s.unsent.clear();
    s.unsent_off = 0;
    if (phase_ == ConnectionPhase::established || phase_ == ConnectionPhase::handshaking) {
        if (ngtcp2_conn_shutdown_stream_write(conn_, s.id, code) != 0)
            return std::unexpected(StreamWriteError{StreamWriteError::ClosedStream{}});
        schedule_flush();
    }
    s.send_signal.notify();
    return {};
}

awaitable<std::expected<std::size_t, StreamReadError>> Connection::read_some(StreamState& s,
                                                                              std::span<std::uint8_t> buf) {
    check_strand();
    auto keep = shared_from_this();
    for (;;) {
        if (s.buffered > 0) {
            std::size_t copied = 0;
            while (copied < buf.size() && !s.received.empty()) {
                auto& front = s.received.front();
                std::size_t take = std::min(buf.size() - copied, front.size() - s.received_off);
                std::memcpy(buf.data() + copied, front.data() + s.received_off, take);
                copied += take;
                s.received_off += take;
                if (s.received_off == front.size()) {
                    s.received.pop_front();
                    s.received_off = 0;
                }
            }
            s.buffered -= copied;
            // Credit goes back only now that the application has the bytes.
            if (phase_ == ConnectionPhase::established || phase_ == ConnectionPhase::handshaking) {
                ngtcp2_conn_extend_max_stream_offset(conn_, s.id, copied);
                ngtcp2_conn_extend_max_offset(conn_, copied);
                schedule_flush();
            }
            co_return copied;
        }
        if (s.reset_code) {
            return_stream_credit(s);
            co_return std::unexpected(StreamReadError{StreamReadError::Reset{clamp_code(*s.reset_code)}});
        }
        if (s.fin_received) {
            return_stream_credit(s);
            co_return 0;
        }
        if (s.read_stopped) co_return std::unexpected(StreamReadError{StreamReadError::ClosedStream{}});
        if (phase_ != ConnectionPhase::established && phase_ != ConnectionPhase::handshaking)
            co_return std::unexpected(StreamReadError{StreamReadError::ConnectionLost{lost_text()}});
        co_await s.recv_signal.wait();
    }
}

void Connection::stop(StreamState& s, std::uint32_t code) {
    check_strand();
    if (s.read_stopped) return;
    if (s.fin_received || s.reset_code) {
        // Dropped after its end: only the unread rest and the stream's credit go back.
        if (s.buffered > 0 && phase_ == ConnectionPhase::established) ngtcp2_conn_extend_max_offset(conn_, s.buffered);
        s.received.clear();
        s.buffered = 0;
        s.read_stopped = true;
        return_stream_credit(s);
        return;
    }
    s.read_stopped = true;
    // What was buffered will never be read: return its credit to the connection.
    if (phase_ == ConnectionPhase::established || phase_ == ConnectionPhase::handshaking) {
        ngtcp2_conn_extend_max_offset(conn_, s.buffered);
        ngtcp2_conn_shutdown_stream_read(conn_, s.id, code);
        schedule_flush();
    }
    s.received.clear();
    s.buffered = 0;
    return_stream_credit(s);
    s.recv_signal.notify();
}

// ---- datagrams -------------------------------------------------------------------------

std::optional<std::size_t> Connection::max_datagram_size() const {
    check_strand();
    if (!conn_ || phase_ != ConnectionPhase::established) return std::nullopt;
    const ngtcp2_transport_params* rp = ngtcp2_conn_get_remote_transport_params(conn_);
    if (!rp || rp->max_datagram_frame_size == 0 || transport_.max_datagram_frame_size == 0) return std::nullopt;
    std::size_t path_max = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
    std::size_t frame_max = static_cast<std::size_t>(rp->max_datagram_frame_size);
    return std::min(path_max - kDatagramOverhead, frame_max > 8 ? frame_max - 8 : 0);
}

std::size_t Connection::datagram_send_room() const {
    check_strand();
    return transport_.datagram_send_buffer > dgram_out_bytes_ ? transport_.datagram_send_buffer - dgram_out_bytes_ : 0;
}

std::expected<void, DatagramError> Connection::send_datagram(std::vector<std::uint8_t> payload) {
    check_strand();
    if (phase_ != ConnectionPhase::established && phase_ != ConnectionPhase::handshaking)
        return std::unexpected(DatagramError{DatagramError::ConnectionLost{lost_text()}});
    auto max = max_datagram_size();
    if (!max) return std::unexpected(DatagramError{DatagramError::Disabled{}});
    if (payload.size() > *max) return std::unexpected(DatagramError{DatagramError::TooLarge{}});
    while (!dgram_out_.empty() && dgram_out_bytes_ + payload.size() > transport_.datagram_send_buffer) {
        dgram_out_bytes_ -= dgram_out_.front().size();
        dgram_out_.pop_front();
    }
    dgram_out_bytes_ += payload.size();
    dgram_out_.push_back(std::move(payload));
    schedule_flush();
    return {};
}

awaitable<std::expected<std::vector<std::uint8_t>, DatagramError>> Connection::recv_datagram() {
    check_strand();
    auto keep = shared_from_this();
    for (;;) {
        if (!dgram_in_.empty()) {
            std::vector<std::uint8_t> d = std::move(dgram_in_.front());
            dgram_in_.pop_front();
            dgram_in_bytes_ -= d.size();
            co_return d;
        }
        if (phase_ != ConnectionPhase::established && phase_ != ConnectionPhase::handshaking)
            co_return std::unexpected(DatagramError{DatagramError::ConnectionLost{lost_text()}});
        co_await dgram_signal_.wait();
    }
}

awaitable<ConnectionClose> Connection::closed() {
    check_strand();
    auto keep = shared_from_this();
    while (!close_) co_await state_signal_.wait();
    co_return *close_;
}

}  // namespace tovrick::link::quic
