#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace.hpp"

namespace tovrick::trace {

// The log targets of the QUIC machinery, which the default filter keeps at warn:
// the protocol library's own log callback and our endpoint around it.
inline constexpr std::string_view kQuicProtocolTarget = "ngtcp2";
inline constexpr std::string_view kQuicConnectionTarget = "tovrick_link::quic";

// Which events reach the output: directives "level" or "target=level", separated by
// commas. A target directive covers that target and every target below it in the
// module path ("tovrick_link" covers "tovrick_link::quic"); the most specific wins.
class Filter {
public:
    // Rejects the whole text when one directive does not parse.
    static std::optional<Filter> parse_strict(std::string_view text);
    // Skips directives that do not parse.
    static Filter parse_lenient(std::string_view text);
    // Info for every target, the QUIC targets at warn.
    static Filter default_filter();
    // The filter of TOVRICK_LOG when it is set and every directive parses, else the default.
    static Filter from_env();

    bool admits(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;                // empty: every target
        std::uint8_t threshold;            // least severe level admitted; above error: off
        std::size_t order;                 // position in the text
    };
    static std::optional<Directive> parse_directive(std::string_view text);
    static Filter parse(std::string_view text, bool strict, bool& ok);

    std::vector<Directive> directives_;  // most specific first
};

}  // namespace tovrick::trace
