#pragma once

// Terminal output as text for the console: each terminal's bytes are decoded as UTF-8,
// and a character cut off at the end of one chunk waits for the next.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace tovrick::link {

struct TerminalText {
    std::string text;
    std::uint32_t bytes = 0;  // raw bytes the text covers, earlier leftover included
};

class TerminalDecoders {
public:
    // The decodable part of the leftover and `data`: invalid sequences become U+FFFD, an
    // incomplete one at the very end is kept. None when not one byte could be decoded.
    std::optional<TerminalText> decode_terminal_output(std::uint32_t id, std::span<const std::uint8_t> data);
    // Removes the terminal's leftover and returns it decoded with replacements, if any.
    std::optional<TerminalText> take_terminal_decoder(std::uint32_t id);
    void forget(std::uint32_t id) { leftovers_.erase(id); }

private:
    std::map<std::uint32_t, std::string> leftovers_;
};

}  // namespace tovrick::link
