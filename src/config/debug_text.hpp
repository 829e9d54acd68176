#pragma once

#include <string>
#include <string_view>

namespace tovrick::config {

// `text` in double quotes with quotes, backslashes and control characters escaped,
// the way warnings show a value exactly as it was written.
std::string debug_quoted(std::string_view text);
// One character (a UTF-8 sequence, or one stray byte) as a character literal: 'g', '\t'.
std::string debug_char(std::string_view character);

}  // namespace tovrick::config
