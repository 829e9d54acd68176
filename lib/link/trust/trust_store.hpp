#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "link/trust/fingerprint.hpp"

namespace tovrick::link {

// The remembered certificate of trust on first use: one server, one fingerprint.
class ServerTrustStore {
public:
    virtual ~ServerTrustStore() = default;
    // The fingerprint remembered for exactly this server text (byte for byte).
    virtual std::optional<Fingerprint> learned_server_fingerprint(std::string_view server) const = 0;
    // Replaces the one entry.
    virtual void remember_server_fingerprint(std::string_view server, const Fingerprint& fp) = 0;
};

// Keeps the entry as long as the store lives.
class MemoryTrustStore final : public ServerTrustStore {
public:
    std::optional<Fingerprint> learned_server_fingerprint(std::string_view server) const override {
        std::lock_guard lock(mutex_);
        if (entry_ && entry_->first == server) return entry_->second;
        return std::nullopt;
    }
    void remember_server_fingerprint(std::string_view server, const Fingerprint& fp) override {
        std::lock_guard lock(mutex_);
        entry_.emplace(std::string(server), fp);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::pair<std::string, Fingerprint>> entry_;
};

}  // namespace tovrick::link
