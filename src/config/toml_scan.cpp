#include "config/toml_scan.hpp"

namespace tovrick::config::toml::scan {

namespace {

bool at(std::string_view text, std::size_t pos, std::string_view what) { return text.substr(pos, what.size()) == what; }

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t hex_value(std::string_view digits) {
    char32_t v = 0;
    for (const char d : digits) {
        v <<= 4;
        if (d >= '0' && d <= '9') v |= static_cast<char32_t>(d - '0');
        else if (d >= 'a' && d <= 'f') v |= static_cast<char32_t>(d - 'a' + 10);
        else if (d >= 'A' && d <= 'F') v |= static_cast<char32_t>(d - 'A' + 10);
    }
    return v;
}

// A one-line basic string's contents, unescaped; `pos` is at the opening quote.
std::string basic_key(std::string_view text, std::size_t& pos) {
    std::string out;
    ++pos;
    while (pos < text.size() && text[pos] != '"') {
        if (text[pos] != '\\') {
            out += text[pos++];
            continue;
        }
        const char e = pos + 1 < text.size() ? text[pos + 1] : '\\';
        pos += 2;
        switch (e) {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'u': append_utf8(out, hex_value(text.substr(pos, 4))); pos += 4; break;
            case 'U': append_utf8(out, hex_value(text.substr(pos, 8))); pos += 8; break;
            default: out += e;
        }
    }
    ++pos;
    return out;
}

std::string literal_key(std::string_view text, std::size_t& pos) {
    const auto end = text.find('\'', pos + 1);
    std::string out(text.substr(pos + 1, end - pos - 1));
    pos = end + 1;
    return out;
}

bool is_bare(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Past a string of any of the four kinds; `pos` is at its first quote.
void string(std::string_view text, std::size_t& pos) {
    const char q = text[pos];
    const bool escapes = q == '"';
    const std::string_view triple = escapes ? "\"\"\"" : "'''";
    if (at(text, pos, triple)) {
        pos += 3;
        while (pos < text.size()) {
            if (escapes && text[pos] == '\\') {
                pos += 2;
            } else if (at(text, pos, triple)) {
                pos += 3;
                // Up to two quotes right before the closing delimiter belong to the content.
                for (int extra = 0; extra < 2 && pos < text.size() && text[pos] == q; ++extra) ++pos;
                return;
            } else {
                ++pos;
            }
        }
        return;
    }
    ++pos;
    while (pos < text.size() && text[pos] != q) pos += (escapes && text[pos] == '\\') ? 2 : 1;
    ++pos;
}

void comment(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && text[pos] != '\n') ++pos;
}

}  // namespace

void blanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

KeyPath key_path(std::string_view text, std::size_t& pos) {
    KeyPath path;
    for (;;) {
        blanks(text, pos);
        if (pos >= text.size()) break;
        if (text[pos] == '"') {
            path.push_back(basic_key(text, pos));
        } else if (text[pos] == '\'') {
            path.push_back(literal_key(text, pos));
        } else {
            const auto start = pos;
            while (pos < text.size() && is_bare(text[pos])) ++pos;
            path.emplace_back(text.substr(start, pos - start));
        }
        auto after = pos;
        blanks(text, after);
        if (after >= text.size() || text[after] != '.') break;
        pos = after + 1;
    }
    return path;
}

void value(std::string_view text, std::size_t& pos, bool inside) {
    if (pos >= text.size()) return;
    const char c = text[pos];
    if (c == '"' || c == '\'') {
        string(text, pos);
        return;
    }
    if (c == '[' || c == '{') {
        int depth = 0;
        while (pos < text.size()) {
            const char d = text[pos];
            if (d == '"' || d == '\'') {
                string(text, pos);
            } else if (d == '#') {
                comment(text, pos);
            } else {
                ++pos;
                if (d == '[' || d == '{') ++depth;
                if ((d == ']' || d == '}') && --depth == 0) return;
            }
        }
        return;
    }
    // A scalar; a date-time may hold a space, so it runs to the comment or line end.
    const auto start = pos;
    const std::string_view stops = inside ? "#\r\n,]}" : "#\r\n";
    while (pos < text.size() && stops.find(text[pos]) == std::string_view::npos) ++pos;
    while (pos > start && (text[pos - 1] == ' ' || text[pos - 1] == '\t')) --pos;
}

void line_end(std::string_view text, std::size_t& pos) {
    blanks(text, pos);
    if (pos < text.size() && text[pos] == '#') comment(text, pos);
    if (at(text, pos, "\r\n")) pos += 2;
    else if (at(text, pos, "\n")) pos += 1;
}

}  // namespace tovrick::config::toml::scan
