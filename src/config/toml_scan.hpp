#pragma once

#include <cstddef>
#include <string_view>

#include "config/toml_value.hpp"

// Structure scanning over text that toml++ has already accepted: the scanner only
// finds where keys, values and lines end, it does not judge them.
namespace tovrick::config::toml::scan {

// Reads a dotted key starting at `pos` (white space around the dots allowed) and
// leaves `pos` after it.
KeyPath key_path(std::string_view text, std::size_t& pos);
// Moves `pos` past one value: a string of any kind, an array or inline table
// (across lines, comments included), or a scalar up to the end of its line, or,
// `inside` an inline table, up to the next comma or closing bracket.
void value(std::string_view text, std::size_t& pos, bool inside = false);
// Moves `pos` past spaces and tabs.
void blanks(std::string_view text, std::size_t& pos);
// Moves `pos` past blanks, a comment and the line break.
void line_end(std::string_view text, std::size_t& pos);

}  // namespace tovrick::config::toml::scan
