#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tovrick::proto {

// Display form of a control code (three groups of three digits) or a pairing code
// (two groups of three), chosen by value; groups are separated by one space.
std::string format_code(std::uint32_t code);

// A source of uniformly random 32-bit words.
using RandomWords = std::function<std::uint32_t()>;

// A new six-digit pairing code drawn uniformly from 000000 to 999999 with
// Lemire's multiply-and-carry, from the words of `next_word`.
std::string draw_pairing_code(const RandomWords& next_word);

// A new pairing code from the system's secure random generator.
std::string new_pairing_code();

}  // namespace tovrick::proto
