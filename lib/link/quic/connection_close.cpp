#include "link/quic/connection_close.hpp"

#include <ngtcp2/ngtcp2.h>

#include <cstdio>

namespace tovrick::link::quic {
namespace {
std::string with_code(std::string_view head, std::optional<std::uint64_t> code, const std::string& reason) {
    std::string s(head);
    if (code) s += " (" + std::to_string(*code) + ")";
    if (!reason.empty()) s += ": " + reason;
    return s;
}
}  // namespace

std::string ConnectionClose::text() const {
    switch (kind) {
        case Kind::application: return with_code("application closed", code, reason);
        case Kind::local: return with_code("closed locally", code, reason);
        case Kind::transport:
            if (code == NGTCP2_CONNECTION_REFUSED) return "connection refused";
            if (code && *code == NGTCP2_NO_ERROR) return reason.empty() ? "connection closed" : reason;
            {
                char hex[32];
                std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(code.value_or(0)));
                std::string s = "transport error " + std::string(hex);
                if (!reason.empty()) s += ": " + reason;
                return s;
            }
        case Kind::timed_out: return "timed out";
        case Kind::handshake: return reason.empty() ? "handshake failed" : reason;
        case Kind::endpoint: return "endpoint closed";
    }
    return "connection closed";
}

}  // namespace tovrick::link::quic
