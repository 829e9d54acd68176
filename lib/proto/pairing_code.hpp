#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrick::proto {

// The digits of a typed code without the white space and "-" people put between
// groups; nothing when anything else is left.
std::optional<std::string> strip_code_separators(std::string_view text);

// The exact text both ends feed to the pairing exchange: six digits when the text
// is six digits apart from separators, else the trimmed text itself when it has 6
// to 64 characters and no control characters; nothing otherwise.
std::optional<std::string> normalize_pairing_code(std::string_view text);

}  // namespace tovrick::proto
