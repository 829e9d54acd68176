#include "config/debug_text.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace tovrick::config {

namespace {

void escape_into(std::string& out, std::string_view text, char quote) {
    for (std::size_t i = 0; i < text.size();) {
        const auto len = utf8_sequence_length(text.substr(i));
        if (len == 0) {
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        const char32_t c = decode_utf8_sequence(text.substr(i), len);
        switch (c) {
            case U'\0': out += "\\0"; break;
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\\': out += "\\\\"; break;
            default:
                if (c == static_cast<char32_t>(quote))
                    out += std::string("\\") + quote;
                else if (c < 0x20 || (c >= 0x7F && c < 0xA0))
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                else
                    out += text.substr(i, len);
        }
        i += len;
    }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    escape_into(out, text, '"');
    return out + '"';
}

std::string debug_char(std::string_view character) {
    std::string out = "'";
    escape_into(out, character, '\'');
    return out + '\'';
}

}  // namespace tovrick::config
