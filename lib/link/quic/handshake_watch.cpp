#include "link/quic/handshake_watch.hpp"

#include <algorithm>

#include "base/trace.hpp"
#include "base/trace_filter.hpp"
#include "link/quic/connection.hpp"

namespace tovrick::link::quic {

namespace {
bool handshaking(const std::weak_ptr<Connection>& weak) {
    auto conn = weak.lock();
    return conn && conn->phase() == ConnectionPhase::handshaking;
}
}  // namespace

void HandshakeWatch::add(const std::shared_ptr<Connection>& conn, std::chrono::milliseconds deadline) {
    if (stopped_) return;
    entries_.push_back({std::chrono::steady_clock::now() + deadline, conn});
    arm();
}

std::size_t HandshakeWatch::count() {
    prune();
    return entries_.size();
}

void HandshakeWatch::stop() {
    stopped_ = true;
    entries_.clear();
    timer_.cancel();
}

void HandshakeWatch::prune() {
    std::erase_if(entries_, [](const Entry& e) { return !handshaking(e.conn); });
}

void HandshakeWatch::arm() {
    if (entries_.empty()) return;
    const auto first = std::min_element(entries_.begin(), entries_.end(),
                                        [](const Entry& a, const Entry& b) { return a.until < b.until; })->until;
    if (first >= armed_for_) return;
    armed_for_ = first;
    timer_.expires_at(first);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return;
        self->armed_for_ = TimePoint::max();
        self->expire();
    });
}

void HandshakeWatch::expire() {
    if (stopped_) return;
    const auto now = std::chrono::steady_clock::now();
    // Closing may run callbacks that add entries: take the expired ones out first.
    std::vector<std::shared_ptr<Connection>> late;
    std::erase_if(entries_, [&](const Entry& e) {
        if (e.until > now) return false;
        if (auto conn = e.conn.lock(); conn && conn->phase() == ConnectionPhase::handshaking) late.push_back(conn);
        return true;
    });
    for (auto& conn : late) {
        const auto peer = conn->remote_address();
        trace::warn(trace::kQuicConnectionTarget, "limit hit: a QUIC handshake took too long",
                    {{"peer", peer.address().to_string() + ":" + std::to_string(peer.port())}});
        conn->close(0, "handshake timed out");
    }
    prune();
    arm();
}

}  // namespace tovrick::link::quic
