#include "config/remove_key.hpp"

#include <optional>
#include <string>

#include "base/white_space.hpp"

namespace tovrick::config {

namespace {

// The comment text up to and including the first line break of its last blank line.
std::optional<std::string> header_block(const std::string& prefix) {
    std::optional<std::size_t> last;
    for (std::size_t lf = prefix.find('\n'); lf != std::string::npos; lf = prefix.find('\n', lf + 1)) {
        const auto next = lf + 1;
        if (prefix.compare(next, 1, "\n") == 0 || prefix.compare(next, 2, "\r\n") == 0) last = lf;
    }
    if (!last) return std::nullopt;
    return prefix.substr(0, *last + 1);
}

std::string without_leading_line_breaks(const std::string& text) {
    const auto first = text.find_first_not_of("\r\n");
    return first == std::string::npos ? std::string{} : text.substr(first);
}

}  // namespace

void remove_key_keeping_header(toml::Document& document, std::string_view key) {
    const auto& root = document.root_entries();
    const bool first = !root.empty() && root.front().key.front() == key;
    const std::string prefix = first ? root.front().prefix : std::string{};
    document.remove({}, key);
    if (!first) return;
    const auto block = header_block(prefix);
    if (!block || trim_white_space(*block).empty()) return;
    if (!document.root_entries().empty()) {
        const auto next = document.root_entries().front();
        document.set_key_prefix({}, next.key.front(), *block + "\n" + without_leading_line_breaks(next.prefix));
    } else if (const auto table = document.first_table_prefix()) {
        document.set_first_table_prefix(*block + "\n" + without_leading_line_breaks(*table));
    }
}

}  // namespace tovrick::config
