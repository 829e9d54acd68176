#include "link/console/json_read.hpp"

#include <charconv>

#include "base/json_writer.hpp"

namespace tovrick::link::json_read {
namespace {

std::string backticked(std::string_view what, std::string_view value) {
    return std::string(what) + " `" + std::string(value) + "`";
}

std::string float_text(double value) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, r.ptr);
    if (text.find_first_of(".ein") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string unexpected(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::null: return "null";
        case JsonNode::Kind::boolean: return backticked("boolean", node.boolean ? "true" : "false");
        case JsonNode::Kind::unsigned_int: return backticked("integer", std::to_string(node.unsigned_value));
        case JsonNode::Kind::negative_int: return backticked("integer", std::to_string(node.negative_value));
        case JsonNode::Kind::floating: return backticked("floating point", float_text(node.float_value));
        case JsonNode::Kind::string: {
            std::string out = "string ";
            append_json_string(out, node.text);
            return out;
        }
        case JsonNode::Kind::array: return "sequence";
        case JsonNode::Kind::object: return "map";
    }
    return "value";
}

JsonFault invalid_type(const JsonNode& node, std::string_view expected) {
    return {"invalid type: " + unexpected(node) + ", expected " + std::string(expected), node.end};
}

JsonFault invalid_value(const JsonNode& node, std::string_view expected) {
    return {"invalid value: " + unexpected(node) + ", expected " + std::string(expected), node.end};
}

JsonFault unknown_variant(const JsonNode& node, std::span<const std::string_view> names) {
    std::string message = "unknown variant `" + node.text + "`, expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) message += ", ";
        message += "`" + std::string(names[i]) + "`";
    }
    return {std::move(message), node.end};
}

JsonFault duplicate_field(const JsonMember& member) {
    return {"duplicate field `" + member.key + "`", member.key_end};
}

JsonFault missing_field(const JsonNode& object, std::string_view name) {
    return {"missing field `" + std::string(name) + "`", object.end};
}

Outcome read_unsigned(const JsonNode& node, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    if (node.kind == JsonNode::Kind::negative_int) return invalid_value(node, expected);
    if (node.kind != JsonNode::Kind::unsigned_int) return invalid_type(node, expected);
    if (node.unsigned_value > max) return invalid_value(node, expected);
    out = node.unsigned_value;
    return std::nullopt;
}

Outcome read_signed(const JsonNode& node, std::int64_t min, std::int64_t max, std::string_view expected,
                    std::int64_t& out) {
    if (node.kind == JsonNode::Kind::negative_int) {
        if (node.negative_value < min) return invalid_value(node, expected);
        out = node.negative_value;
        return std::nullopt;
    }
    if (node.kind != JsonNode::Kind::unsigned_int) return invalid_type(node, expected);
    if (node.unsigned_value > static_cast<std::uint64_t>(max)) return invalid_value(node, expected);
    out = static_cast<std::int64_t>(node.unsigned_value);
    return std::nullopt;
}

Outcome read(const JsonNode& node, float& out) {
    switch (node.kind) {
        case JsonNode::Kind::unsigned_int: out = static_cast<float>(node.unsigned_value); return std::nullopt;
        case JsonNode::Kind::negative_int: out = static_cast<float>(node.negative_value); return std::nullopt;
        case JsonNode::Kind::floating: out = static_cast<float>(node.float_value); return std::nullopt;
        default: return invalid_type(node, "f32");
    }
}

Outcome read(const JsonNode& node, bool& out) {
    if (node.kind != JsonNode::Kind::boolean) return invalid_type(node, "a boolean");
    out = node.boolean;
    return std::nullopt;
}

Outcome read(const JsonNode& node, std::string& out) {
    if (node.kind != JsonNode::Kind::string) return invalid_type(node, "a string");
    out = node.text;
    return std::nullopt;
}

Outcome read_enum_position(const JsonNode& node, std::span<const std::string_view> names, std::string_view type,
                           std::uint64_t& position) {
    const std::string expected = "the name or number of a " + std::string(type);
    switch (node.kind) {
        case JsonNode::Kind::string:
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == node.text) {
                    position = i;
                    return std::nullopt;
                }
            return unknown_variant(node, names);
        case JsonNode::Kind::unsigned_int:
            if (node.unsigned_value > std::numeric_limits<std::uint32_t>::max()) return invalid_value(node, expected);
            position = node.unsigned_value;
            return std::nullopt;
        case JsonNode::Kind::negative_int: return invalid_value(node, expected);
        default: return invalid_type(node, expected);
    }
}

}  // namespace tovrick::link::json_read
