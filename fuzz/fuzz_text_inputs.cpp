// The texts people and settings hand the program: pairing codes, fingerprints, server
// addresses and the log filter. Beyond not crashing, a normal form normalizes to itself.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/trace_filter.hpp"
#include "config/settings.hpp"
#include "link/net/server_addr.hpp"
#include "proto/hex.hpp"
#include "proto/pairing_code.hpp"

// Every parser gets the same raw bytes as text, which may be empty, hold zero bytes or be invalid
// UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto code = proto::normalize_pairing_code(text))
        if (proto::normalize_pairing_code(*code) != code) std::abort();
    if (const auto digits = proto::strip_code_separators(text))
        if (proto::strip_code_separators(*digits) != digits) std::abort();

    // The round trip goes through `to_hex`, so the parser must accept that output and give the
    // same hash back.
    if (const auto hash = proto::parse_sha256_hex(text))
        if (proto::parse_sha256_hex(proto::to_hex(*hash)) != hash) std::abort();
    // The result has two layers, and both must hold a value before `**fingerprint` may be read; an
    // empty inner value skips the check.
    if (const auto fingerprint = config::parse_fingerprint(text); fingerprint && *fingerprint) {
        const auto again = config::parse_fingerprint(proto::to_hex(**fingerprint));
        if (!again || *again != *fingerprint) std::abort();
    }

    const auto [server, scheme] = link::normalize_server(text);
    // Normalizing may drop characters but must not make the server longer than the text it came
    // from.
    if (server.size() > text.size()) std::abort();
    (void)link::server_name_of(server);

    const auto strict = trace::Filter::parse_strict(text);
    const auto lenient = trace::Filter::parse_lenient(text);
    // The lenient parser yields a filter for any text; where the strict one accepts it too, both
    // must admit the same levels for this target.
    if (strict) {
        for (const auto level : {trace::Level::trace, trace::Level::debug, trace::Level::info, trace::Level::warn,
                                 trace::Level::error})
            if (strict->admits(level, "tovrick_link::quic") != lenient.admits(level, "tovrick_link::quic"))
                std::abort();
    }
    return 0;
}
