#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovrick::link {

struct JsonMember;

// One JSON value as the console sent it: members in their order with repeats kept,
// integers apart from numbers with a fraction or an exponent, and the offset of the
// value's last byte in the text, so that errors can point at it.
struct JsonNode {
    enum class Kind : std::uint8_t { null, boolean, unsigned_int, negative_int, floating, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;  // unsigned_int
    std::int64_t negative_value = 0;   // negative_int, always below 0
    double float_value = 0;            // floating
    std::string text;                  // string
    std::vector<JsonNode> items;       // array
    std::vector<JsonMember> members;   // object
    std::size_t end = 0;
};

struct JsonMember {
    std::string key;
    std::size_t key_end = 0;  // offset of the key's closing quote
    JsonNode value;
};

// A reason and the offset of the byte it is about.
struct JsonFault {
    std::string message;
    std::size_t offset = 0;
};

// Nesting deeper than this is refused while reading, so that nothing recurses without bound.
inline constexpr std::size_t kJsonDepthLimit = 128;

// Exactly one JSON value, with white space around it and nothing else.
std::expected<JsonNode, JsonFault> parse_json_tree(std::string_view text);

// The fault's message followed by " at line L column C" (both from 1) of its offset.
std::string describe_fault(std::string_view text, const JsonFault& fault);

}  // namespace tovrick::link
