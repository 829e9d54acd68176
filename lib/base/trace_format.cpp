/*
 * Builds an event's text by appending to one string: padded level, target, message, then the
 * fields, with quotes around values that would otherwise be hard to tell apart.
 */
#include "trace_format.hpp"

#include <algorithm>

namespace tovrick::trace {

namespace {

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::trace: return "\x1b[35m";
        case Level::debug: return "\x1b[34m";
        case Level::info: return "\x1b[32m";
        case Level::warn: return "\x1b[33m";
        case Level::error: return "\x1b[31m";
    }
    return "";
}

// An empty value is quoted so that it still shows, as name="".
bool needs_quotes(std::string_view v) {
    return v.empty() || std::ranges::any_of(v, [](char c) { return c == ' ' || c == '"' || c == '='; });
}

void append_value(std::string& out, std::string_view v) {
    // Escaping applies only inside quotes, so a backslash in a bare value stays single.
    if (!needs_quotes(v)) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string format_event(const Event& e, bool colours) {
    std::string out;
    const auto name = level_name(e.level);
    if (colours) out += level_colour(e.level);
    // Right-aligns the name in five columns: INFO gets one space, ERROR none. Capping the size at
    // 5 keeps the unsigned subtraction from wrapping.
    out.append(5 - std::min<std::size_t>(5, name.size()), ' ');
    out += name;
    if (colours) out += "\x1b[0m";
    out += ' ';
    out += e.target;
    out += ": ";
    out += e.message;
    for (const auto& f : e.fields) {
        out += ' ';
        out += f.name;
        out += '=';
        append_value(out, f.value);
    }
    return out;
}

}  // namespace tovrick::trace
