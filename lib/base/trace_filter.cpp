/*
 * Turns directive text into a list ordered from most to least specific and decides from it whether
 * an event passes. Parsing splits the text at commas, reads each piece as a level or as a target
 * with a level, and sorts once at the end. `admits` depends on that order, because it stops at the
 * first directive that covers the target. The strict and lenient entry points share one parser and
 * differ in what a bad piece does.
 */
#include "trace_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "utf8.hpp"

namespace tovrick::trace {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The least severe level a directive admits; kOff admits none. nullopt: not a level.
constexpr std::uint8_t kOff = static_cast<std::uint8_t>(Level::error) + 1;

std::optional<std::uint8_t> parse_level(std::string_view s) {
    static constexpr std::array<std::pair<std::string_view, Level>, 5> names{{
        {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
        {"warn", Level::warn}, {"error", Level::error},
    }};
    for (const auto& [name, level] : names)
        if (iequals(s, name)) return static_cast<std::uint8_t>(level);
    // `error` is 4, so `kOff` is 5, a threshold that no level reaches.
    if (iequals(s, "off")) return kOff;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::ranges::all_of(t, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
    });
}

// Matches whole path segments: "tovrick_link" covers "tovrick_link::quic" but not
// "tovrick_linker", where the rest is "er".
bool covers(std::string_view directive_target, std::string_view target) {
    if (directive_target.empty()) return true;
    if (!target.starts_with(directive_target)) return false;
    const auto rest = target.substr(directive_target.size());
    return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::optional<Filter::Directive> Filter::parse_directive(std::string_view text) {
    // The first '=' splits the piece, so "a=b=warn" fails on the level "b=warn", and "=warn" fails
    // on its empty target.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        if (auto level = parse_level(text)) return Directive{"", *level, 0};
        return std::nullopt;
    }
    const auto target = trim(text.substr(0, eq));
    const auto level = parse_level(trim(text.substr(eq + 1)));
    if (!valid_target(target) || !level) return std::nullopt;
    return Directive{std::string(target), *level, 0};
}

Filter Filter::parse(std::string_view text, bool strict, bool& ok) {
    Filter f;
    ok = true;
    while (true) {
        const auto comma = text.find(',');
        const auto piece = trim(text.substr(0, comma));
        // Empty pieces are not errors: "info,,debug" parses even in strict mode.
        if (!piece.empty()) {
            if (auto d = parse_directive(piece)) {
                f.directives_.push_back(std::move(*d));
            } else {
                ok = false;
                // The filter returned here is partial and unsorted; `parse_strict` discards it
                // because `ok` is false.
                if (strict) return f;
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Text that yields no directive, such as an empty string, admits errors only.
    if (f.directives_.empty()) f.directives_.push_back(Directive{"", static_cast<std::uint8_t>(Level::error), 0});
    // Longer targets are more specific; among equals the later directive wins.
    for (std::size_t i = 0; i < f.directives_.size(); ++i) f.directives_[i].order = i;
    std::ranges::sort(f.directives_, [](const Directive& a, const Directive& b) {
        if (a.target.size() != b.target.size()) return a.target.size() > b.target.size();
        return a.order > b.order;
    });
    return f;
}

std::optional<Filter> Filter::parse_strict(std::string_view text) {
    bool ok = false;
    Filter f = parse(text, true, ok);
    if (!ok) return std::nullopt;
    return f;
}

Filter Filter::parse_lenient(std::string_view text) {
    bool ok = false;
    return parse(text, false, ok);
}

Filter Filter::default_filter() {
    return parse_lenient("info," + std::string(kQuicProtocolTarget) + "=warn," +
                         std::string(kQuicConnectionTarget) + "=warn");
}

Filter Filter::from_env() {
    const char* value = std::getenv("TOVRICK_LOG");
    // An empty variable counts as unset; parsed, it would give the errors-only filter instead of
    // the default.
    if (value != nullptr && *value != '\0' && is_valid_utf8(value)) {
        if (auto f = parse_strict(value)) return std::move(*f);
    }
    return default_filter();
}

bool Filter::admits(Level level, std::string_view target) const {
    for (const auto& d : directives_) {
        if (!covers(d.target, target)) continue;
        // The first covering directive decides even when it refuses. With
        // "info,tovrick_link=warn", an info event from "tovrick_link::quic" meets the longer
        // target first, 2 >= 3 fails, and the wider "info" is not consulted.
        return static_cast<std::uint8_t>(level) >= d.threshold;
    }
    // Reached when nothing covers the target: "tovrick_link=debug" alone silences targets outside
    // tovrick_link.
    return false;
}

}  // namespace tovrick::trace
