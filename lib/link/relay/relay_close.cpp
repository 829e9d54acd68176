#include "link/relay/relay_close.hpp"

namespace tovrick::link {

std::string relay_error_text(const RelayClose& close) {
    if (!close.code) return close.reason;
    std::string out = "application closed (" + std::to_string(*close.code) + ")";
    if (!close.reason.empty()) out += ": " + close.reason;
    return out;
}

std::string relay_error_text(const std::optional<RelayClose>& close) {
    return close ? relay_error_text(*close) : std::string("connection closed");
}

}  // namespace tovrick::link
