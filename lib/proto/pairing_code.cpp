#include "proto/pairing_code.hpp"

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace tovrick::proto {

std::optional<std::string> strip_code_separators(std::string_view text) {
    std::string digits;
    for (std::size_t i = 0; i < text.size();) {
        const auto len = utf8_sequence_length(text.substr(i));
        if (len == 0) return std::nullopt;
        const auto c = decode_utf8_sequence(text.substr(i), len);
        if (c >= '0' && c <= '9')
            digits += static_cast<char>(c);
        else if (c != '-' && !is_white_space(c))
            return std::nullopt;
        i += len;
    }
    return digits;
}

std::optional<std::string> normalize_pairing_code(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    if (auto digits = strip_code_separators(trimmed); digits && digits->size() == 6) return digits;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++characters) {
        const auto len = utf8_sequence_length(trimmed.substr(i));
        if (len == 0) return std::nullopt;
        const auto c = decode_utf8_sequence(trimmed.substr(i), len);
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return std::nullopt;
        i += len;
    }
    if (characters < 6 || characters > 64) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace tovrick::proto
