#include "link/quic/token_memory.hpp"

#include <algorithm>

namespace tovrick::link::quic {

TokenMemory& TokenMemory::process() {
    static TokenMemory memory;
    return memory;
}

void TokenMemory::remember(const boost::asio::ip::udp::endpoint& server, std::span<const std::uint8_t> token) {
    if (token.empty() || token.size() > kMaxTokenLen) return;
    std::lock_guard lock(mutex_);
    std::erase_if(tokens_, [&](const auto& t) { return t.first == server; });
    if (tokens_.size() == kMaxServers) tokens_.pop_front();
    tokens_.emplace_back(server, std::vector<std::uint8_t>(token.begin(), token.end()));
}

std::vector<std::uint8_t> TokenMemory::take(const boost::asio::ip::udp::endpoint& server) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(tokens_.begin(), tokens_.end(), [&](const auto& t) { return t.first == server; });
    if (it == tokens_.end()) return {};
    auto token = std::move(it->second);
    tokens_.erase(it);
    return token;
}

}  // namespace tovrick::link::quic
