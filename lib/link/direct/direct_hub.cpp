#include "link/direct/direct_hub.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/trace.hpp"
#include "link/direct/direct_cert.hpp"
#include "link/net/server_addr.hpp"

namespace tovrick::link {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "tovrick_link::direct";

// The pool of handler slots of one accept loop.
struct Slots {
    std::size_t free = kDirectHandlerSlots;
};

class SlotGuard {
public:
    explicit SlotGuard(std::shared_ptr<Slots> slots) : slots_(std::move(slots)) { --slots_->free; }
    SlotGuard(SlotGuard&& o) noexcept : slots_(std::move(o.slots_)) {}
    ~SlotGuard() {
        if (slots_) ++slots_->free;
    }

private:
    std::shared_ptr<Slots> slots_;
};

asio::awaitable<Result<void>> deliver(std::shared_ptr<DirectHub> hub, std::shared_ptr<quic::Connection> conn) {
    auto certs = conn->peer_certificates();
    if (certs.empty()) co_return fail("no client certificate");
    const auto fp = certificate_fingerprint(certs.front());
    auto session = hub->session_for(fp);
    if (!session) {
        // The controller connects as soon as it has sent its answer, which the server
        // may bring after this handshake: hold the connection for the registration.
        if (hub->park_direct_connection(fp, conn)) {
            trace::debug(kTarget, "holding a direct connection for its session",
                         {{"from", addr_text(conn->remote_address())}});
            co_return Result<void>{};
        }
        trace::debug(kTarget, "a direct connection isn't expected by any session",
                     {{"from", addr_text(conn->remote_address())}});
        conn->close(0, "");
        co_return Result<void>{};
    }
    boost::system::error_code ec;
    co_await session->async_send(boost::system::error_code{}, conn, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("the session ended");
    co_return Result<void>{};
}

asio::awaitable<void> handle_incoming_direct(std::shared_ptr<DirectHub> hub, quic::Incoming incoming, SlotGuard) {
    const std::string from = addr_text(incoming.remote_address());
    auto conn = incoming.accept();
    // No co_await inside a conditional expression: g++ 12 destroys its temporaries early.
    Result<void> result = fail("not accepted");
    if (conn) {
        result = co_await (*conn)->handshake();
        if (result) result = co_await deliver(hub, *conn);
    } else {
        result = std::unexpected(conn.error());
    }
    if (!result) {
        trace::debug(kTarget, "refused a direct connection: " + result.error().text(), {{"from", from}});
        if (conn) (*conn)->close(0, "");
    }
}

asio::awaitable<void> accept_direct_connections(std::shared_ptr<DirectHub> hub) {
    auto slots = std::make_shared<Slots>();
    for (;;) {
        auto incoming = co_await hub->endpoint()->accept();
        if (!incoming) co_return;
        if (hub->waiting() == 0 || slots->free == 0) {
            incoming->refuse();
            continue;
        }
        asio::co_spawn(hub->endpoint()->executor(),
                       handle_incoming_direct(hub, std::move(*incoming), SlotGuard(slots)), asio::detached);
    }
}

quic::TransportConfig direct_transport() { return quic::TransportConfig::defaults(); }

}  // namespace

DirectHub::WaitGuard::~WaitGuard() {
    if (!hub_) return;
    std::map<Fingerprint, std::shared_ptr<quic::Connection>> dropped;
    {
        std::lock_guard lock(hub_->mutex_);
        if (--hub_->waiting_ == 0) dropped.swap(hub_->parked_);
    }
    for (auto& [fp, conn] : dropped) conn->close(0, "");
}

DirectHub::WaitGuard DirectHub::begin_direct_wait(const std::shared_ptr<DirectHub>& hub) {
    std::lock_guard lock(hub->mutex_);
    ++hub->waiting_;
    return WaitGuard(hub);
}

std::shared_ptr<DirectDelivery> DirectHub::register_direct_session(const Fingerprint& peer) {
    auto channel = std::make_shared<DirectDelivery>(source_.endpoint->executor(), 1);
    std::shared_ptr<DirectDelivery> replaced;
    std::shared_ptr<quic::Connection> early;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(sessions_[peer], channel);
        if (auto it = parked_.find(peer); it != parked_.end()) {
            early = std::move(it->second);
            parked_.erase(it);
        }
    }
    if (replaced) replaced->close();
    if (early) channel->try_send(boost::system::error_code{}, std::move(early));  // the one slot is free
    return channel;
}

void DirectHub::unregister_direct_session(const Fingerprint& peer) {
    std::shared_ptr<DirectDelivery> dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(peer);
        if (it == sessions_.end()) return;
        dropped = std::move(it->second);
        sessions_.erase(it);
    }
    // Handlers still waiting to deliver fail with "the session ended".
    dropped->cancel();
    dropped->close();
}

bool DirectHub::park_direct_connection(const Fingerprint& peer, std::shared_ptr<quic::Connection> conn) {
    std::shared_ptr<DirectDelivery> registered;
    std::shared_ptr<quic::Connection> replaced;
    {
        std::lock_guard lock(mutex_);
        if (auto it = sessions_.find(peer); it != sessions_.end()) {
            registered = it->second;  // registered meanwhile: hand it over below
        } else {
            if (waiting_ == 0 || (!parked_.contains(peer) && parked_.size() >= kDirectParkedMax)) return false;
            replaced = std::exchange(parked_[peer], conn);
        }
    }
    if (registered && !registered->try_send(boost::system::error_code{}, conn)) conn->close(0, "");
    if (replaced) replaced->close(0, "");
    return true;
}

std::size_t DirectHub::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::shared_ptr<DirectDelivery> DirectHub::session_for(const Fingerprint& peer) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(peer);
    return it == sessions_.end() ? nullptr : it->second;
}

Error bad_direct_cert_error(const Error& cause) { return Error::wrap("bad direct path certificate", cause); }

std::shared_ptr<DirectHub> start_direct_endpoint(const DirectEndpointSource& source,
                                                 const quic::HandshakeLimits& limits) {
    if (!source.endpoint || !source.punch) return nullptr;
    auto cert = generate_direct_cert();
    if (!cert) {
        trace::warn(kTarget, "direct paths are unavailable: " + cert.error().text());
        return nullptr;
    }
    auto tls = quic::ServerTls::create(cert->key, kDirectAlpn, true);
    if (!tls) {
        trace::warn(kTarget, "direct paths are unavailable: " + bad_direct_cert_error(tls.error()).text());
        return nullptr;
    }
    source.endpoint->set_server_config(std::make_shared<quic::ServerConfig>(quic::ServerConfig{*tls, direct_transport(), limits}));
    auto hub = std::make_shared<DirectHub>(cert->fingerprint, source);
    asio::co_spawn(source.endpoint->executor(), accept_direct_connections(hub), asio::detached);
    return hub;
}

Result<std::shared_ptr<quic::ClientConfig>> direct_client_config(const quic::CertifiedKey& own,
                                                                 const Fingerprint& host) {
    auto tls = quic::ClientTls::create(kDirectAlpn, std::make_shared<DirectPinnedVerifier>(host), own);
    if (!tls) return std::unexpected(bad_direct_cert_error(tls.error()));
    return std::make_shared<quic::ClientConfig>(quic::ClientConfig{*tls, direct_transport()});
}

}  // namespace tovrick::link
