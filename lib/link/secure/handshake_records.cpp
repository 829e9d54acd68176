/*
 * Gives refusals a printable name by using the enumerator's value as an index into a table of
 * names.
 */
#include "link/secure/handshake_records.hpp"

namespace tovrick::link {
namespace {

// Enumerator Malformed has value 4 and so picks names[4]. An unrecognised wire number 9 gives
// "Unknown(9)" and never indexes the table.
template <class OpenEnum, std::size_t N>
std::string name_in(OpenEnum value, const std::string_view (&names)[N]) {
    if (const auto known = value.known()) return std::string(names[static_cast<std::size_t>(*known)]);
    return "Unknown(" + std::to_string(value.wire()) + ")";
}

}  // namespace

std::string display_name(HandshakeRefusal refusal) {
    static constexpr std::string_view names[] = {"Unsupported", "UnknownKey", "PairingFailed", "PairingUnavailable",
                                                 "Malformed"};
    return name_in(refusal, names);
}

std::string display_name(VerdictRefusal refusal) {
    // The order must follow VerdictRefusalKind.
    static constexpr std::string_view names[] = {"Incompatible", "PairingRequired", "TerminalUnavailable",
                                                 "ApplicationUnavailable"};
    return name_in(refusal, names);
}

}  // namespace tovrick::link
