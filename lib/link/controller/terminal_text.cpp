#include "link/controller/terminal_text.hpp"

#include "base/utf8.hpp"

namespace tovrick::link {
namespace {

std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

bool allowed_second(unsigned char lead, unsigned char second) {
    switch (lead) {
        case 0xe0: return second >= 0xa0 && second <= 0xbf;
        case 0xed: return second >= 0x80 && second <= 0x9f;
        case 0xf0: return second >= 0x90 && second <= 0xbf;
        case 0xf4: return second >= 0x80 && second <= 0x8f;
        default: return second >= 0x80 && second <= 0xbf;
    }
}

// Bytes at the end of `s` that begin a well-formed sequence the end cuts short.
std::size_t incomplete_tail(std::string_view s) {
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
        const std::string_view tail = s.substr(s.size() - k);
        const auto lead = static_cast<unsigned char>(tail[0]);
        if (sequence_length(lead) <= k) continue;
        bool prefix = true;
        for (std::size_t i = 1; i < k && prefix; ++i) {
            const auto c = static_cast<unsigned char>(tail[i]);
            prefix = i == 1 ? allowed_second(lead, c) : (c >= 0x80 && c <= 0xbf);
        }
        return prefix ? k : 0;
    }
    return 0;
}

}  // namespace

std::optional<TerminalText> TerminalDecoders::decode_terminal_output(std::uint32_t id,
                                                                     std::span<const std::uint8_t> data) {
    std::string& pending = leftovers_[id];
    pending.append(data.begin(), data.end());
    const std::size_t keep = incomplete_tail(pending);
    const std::size_t covered = pending.size() - keep;
    if (covered == 0) return std::nullopt;
    TerminalText out{to_utf8_lossy(std::string_view(pending).substr(0, covered)), static_cast<std::uint32_t>(covered)};
    pending.erase(0, covered);
    return out;
}

std::optional<TerminalText> TerminalDecoders::take_terminal_decoder(std::uint32_t id) {
    const auto found = leftovers_.find(id);
    if (found == leftovers_.end()) return std::nullopt;
    std::string left = std::move(found->second);
    leftovers_.erase(found);
    if (left.empty()) return std::nullopt;
    return TerminalText{to_utf8_lossy(left), static_cast<std::uint32_t>(left.size())};
}

}  // namespace tovrick::link
