#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tovrick::config {

using Fingerprint = std::array<std::uint8_t, 32>;

// The certificate fingerprint learned on first use, for one server at a time.
class ServerTrustStore {
public:
    // The remembered fingerprint when it was learned for exactly this server text.
    std::optional<Fingerprint> learned_server_fingerprint(std::string_view server) const;
    void remember_server_fingerprint(std::string_view server, const Fingerprint& fingerprint);

private:
    mutable std::mutex mutex_;
    std::optional<std::pair<std::string, Fingerprint>> remembered_;
};

// How the relay server's certificate is trusted.
struct FixedFingerprint {
    Fingerprint pin{};
    bool operator==(const FixedFingerprint&) const = default;
};
struct Webpki {
    bool operator==(const Webpki&) const = default;
};
struct Remember {
    std::shared_ptr<ServerTrustStore> store;
};
using ServerTrust = std::variant<FixedFingerprint, Webpki, Remember>;

// The fingerprint setting that gives this trust: 64 lower-case hex digits, "webpki" or "".
std::string fingerprint_setting(const ServerTrust& trust);

// The fingerprint for `server`: the pair in [server_trust] when it names this server
// (remembered in the store from then on), else what the store has learned.
std::optional<Fingerprint> lookup_server_trust(ServerTrustStore& store, std::string_view server);
// Trusts the fingerprint for `server` in this process at once, then saves it in
// [server_trust]; a failed save is logged and the fingerprint kept in memory.
void store_server_trust(ServerTrustStore& store, std::string_view server, const Fingerprint& fingerprint);

// The rule for a certificate in remember mode: the first one seen for a server is
// learned and accepted; later only one with the same fingerprint is accepted.
bool trust_on_first_use(ServerTrustStore& store, std::string_view server, const Fingerprint& certificate);

}  // namespace tovrick::config
