#pragma once

#include <memory>
#include <string_view>
#include <variant>

#include "link/trust/server_cert_mode.hpp"
#include "link/trust/trust_store.hpp"

namespace tovrick::link {

// How the relay settings say to trust the server's certificate.
struct ServerTrust {
    struct PinnedFingerprint {
        Fingerprint fingerprint;
    };
    struct BuiltInRoots {};
    struct FirstUse {
        std::shared_ptr<ServerTrustStore> store;
    };
    std::variant<PinnedFingerprint, BuiltInRoots, FirstUse> form;
};

// The mode of one connection to `server`: a learned first-use fingerprint pins like a
// configured one; without one, first use accepts and records whatever comes.
inline ServerCertMode server_cert_mode(const ServerTrust& trust, std::string_view server) {
    if (auto* pinned = std::get_if<ServerTrust::PinnedFingerprint>(&trust.form))
        return ServerCertMode::pinned(pinned->fingerprint);
    if (auto* first = std::get_if<ServerTrust::FirstUse>(&trust.form)) {
        if (auto learned = first->store->learned_server_fingerprint(server)) return ServerCertMode::pinned(*learned);
        return ServerCertMode::no_pin();
    }
    return ServerCertMode::built_in_roots();
}

}  // namespace tovrick::link
