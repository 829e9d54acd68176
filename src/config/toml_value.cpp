#include "config/toml_value.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/utf8.hpp"

namespace tovrick::config::toml {

std::optional<DateTime> DateTime::from(std::chrono::sys_seconds at) {
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(at)};
    if (static_cast<int>(day.year()) < 1 || static_cast<int>(day.year()) > 9999) return std::nullopt;
    return DateTime{at};
}

std::string render_basic_string(std::string_view text) {
    const std::string valid = to_utf8_lossy(text);
    std::string out = "\"";
    for (const char ch : valid) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

namespace {

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::string render_date_time(const DateTime& t) {
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", t.at());
}

}  // namespace

std::string render_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : render_basic_string(key); }

std::string render_key_path(const KeyPath& path) {
    std::string out;
    for (const auto& part : path) {
        if (!out.empty()) out += '.';
        out += render_key(part);
    }
    return out;
}

std::string render_value(const Value& value) {
    struct Visitor {
        std::string operator()(const std::string& s) const { return render_basic_string(s); }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(const DateTime& t) const { return render_date_time(t); }
        std::string operator()(const Array& a) const {
            std::string out = "[";
            for (std::size_t i = 0; i < a.size(); ++i) out += (i ? ", " : "") + render_value(a[i]);
            return out + "]";
        }
        std::string operator()(const InlineTable& t) const {
            if (t.empty()) return "{}";
            std::string out = "{ ";
            for (std::size_t i = 0; i < t.size(); ++i)
                out += (i ? ", " : "") + render_key(t[i].first) + " = " + render_value(t[i].second);
            return out + " }";
        }
    };
    return std::visit(Visitor{}, value.v);
}

}  // namespace tovrick::config::toml
