#pragma once

// Typed reading of a parsed console message with the console's value rules:
// integers within their width and without fraction or exponent, strict booleans,
// records whose unknown members are ignored while a repeated or missing known one
// is an error, tagged unions, and enumerations by name or by number.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "link/console/json_tree.hpp"

namespace tovrick::link::json_read {

using Outcome = std::optional<JsonFault>;  // empty when the value was read

// A record's description: `name` for messages and `of(value)`, a tuple of fields
// bound to the value's members. Our own records describe themselves; the
// protocol's records get specialisations.
template <class T>
struct Fields {};
template <class T>
    requires requires { T::json_name; }
struct Fields<T> {
    static constexpr std::string_view name = T::json_name;
    static auto of(T& value) { return value.json_fields(); }
};

// A name-or-number enumeration: `names` in position order and the `name` of the type.
template <class E>
struct EnumNames {};

// A union told apart by the string member `tag`, whose value is the alternative's
// Fields name; `name` is the union's own name for messages.
template <class V>
struct TaggedUnion {};

template <class M>
struct Field {
    std::string_view name;
    M* target;
    bool required;
};
// A member that must be present.
template <class M>
Field<M> need(M& member, std::string_view name) {
    return {name, &member, true};
}
// A member that may be absent: it keeps its present value (the default, or none).
template <class M>
Field<M> maybe(M& member, std::string_view name) {
    return {name, &member, false};
}

template <class T>
concept Record = requires(T& v) {
    Fields<T>::name;
    Fields<T>::of(v);
};
template <class V>
concept Tagged = requires {
    TaggedUnion<V>::tag;
    TaggedUnion<V>::name;
};
template <class E>
concept NamedEnum = requires {
    EnumNames<E>::names;
    EnumNames<E>::name;
};

// What a value is, in the words of the error messages ("integer `5`").
std::string unexpected(const JsonNode& node);
JsonFault invalid_type(const JsonNode& node, std::string_view expected);
JsonFault invalid_value(const JsonNode& node, std::string_view expected);
JsonFault unknown_variant(const JsonNode& node, std::span<const std::string_view> names);
JsonFault duplicate_field(const JsonMember& member);
JsonFault missing_field(const JsonNode& object, std::string_view name);

Outcome read_unsigned(const JsonNode& node, std::uint64_t max, std::string_view expected, std::uint64_t& out);
Outcome read_signed(const JsonNode& node, std::int64_t min, std::int64_t max, std::string_view expected,
                    std::int64_t& out);
Outcome read(const JsonNode& node, float& out);
Outcome read(const JsonNode& node, bool& out);
Outcome read(const JsonNode& node, std::string& out);

template <std::integral T>
    requires(!std::same_as<T, bool>)
Outcome read(const JsonNode& node, T& out);
template <class T>
Outcome read(const JsonNode& node, std::vector<T>& out);
template <class T>
Outcome read(const JsonNode& node, std::optional<T>& out);
template <std::size_t N>
Outcome read(const JsonNode& node, std::array<std::uint8_t, N>& out);
template <NamedEnum E>
Outcome read(const JsonNode& node, E& out);
template <Record T>
Outcome read(const JsonNode& node, T& out);
template <Tagged V>
Outcome read(const JsonNode& node, V& out);

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::same_as<T, std::uint8_t>) return "u8";
    else if constexpr (std::same_as<T, std::uint16_t>) return "u16";
    else if constexpr (std::same_as<T, std::uint32_t>) return "u32";
    else if constexpr (std::same_as<T, std::uint64_t>) return "u64";
    else if constexpr (std::same_as<T, std::int16_t>) return "i16";
    else if constexpr (std::same_as<T, std::int32_t>) return "i32";
    else return "i64";
}

template <std::integral T>
    requires(!std::same_as<T, bool>)
Outcome read(const JsonNode& node, T& out) {
    if constexpr (std::is_unsigned_v<T>) {
        std::uint64_t v = 0;
        if (auto f = read_unsigned(node, std::numeric_limits<T>::max(), integer_name<T>(), v)) return f;
        out = static_cast<T>(v);
    } else {
        std::int64_t v = 0;
        if (auto f = read_signed(node, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                 integer_name<T>(), v))
            return f;
        out = static_cast<T>(v);
    }
    return std::nullopt;
}

template <class T>
Outcome read(const JsonNode& node, std::vector<T>& out) {
    if (node.kind != JsonNode::Kind::array) return invalid_type(node, "a sequence");
    std::vector<T> items(node.items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (auto f = read(node.items[i], items[i])) return f;
    out = std::move(items);
    return std::nullopt;
}

template <class T>
Outcome read(const JsonNode& node, std::optional<T>& out) {
    if (node.kind == JsonNode::Kind::null) {
        out.reset();
        return std::nullopt;
    }
    T value{};
    if (auto f = read(node, value)) return f;
    out = std::move(value);
    return std::nullopt;
}

template <std::size_t N>
Outcome read(const JsonNode& node, std::array<std::uint8_t, N>& out) {
    static const std::string expected = "an array of " + std::to_string(N) + " numbers from 0 to 255";
    if (node.kind != JsonNode::Kind::array) return invalid_type(node, expected);
    if (node.items.size() != N)
        return JsonFault{"invalid length " + std::to_string(node.items.size()) + ", expected " + expected, node.end};
    for (std::size_t i = 0; i < N; ++i)
        if (auto f = read(node.items[i], out[i])) return f;
    return std::nullopt;
}

// A name from `names`, or a number up to u32; a number past the names is kept as an
// unrecognised value.
Outcome read_enum_position(const JsonNode& node, std::span<const std::string_view> names, std::string_view type,
                           std::uint64_t& position);

template <NamedEnum E>
Outcome read(const JsonNode& node, E& out) {
    std::uint64_t position = 0;
    if (auto f = read_enum_position(node, EnumNames<E>::names, EnumNames<E>::name, position)) return f;
    out = E::from_wire(position);
    return std::nullopt;
}

// Reads the members of `object` into the bound `fields`; members it does not name are ignored.
template <class... M>
Outcome read_members(const JsonNode& object, const std::tuple<Field<M>...>& fields) {
    constexpr std::size_t count = sizeof...(M);
    std::array<bool, count> seen{};
    for (const JsonMember& member : object.members) {
        Outcome fault;
        bool known = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (([&] {
                 const auto& field = std::get<I>(fields);
                 if (known || field.name != member.key) return;
                 known = true;
                 if (seen[I]) fault = duplicate_field(member);
                 else fault = read(member.value, *field.target);
                 seen[I] = true;
             }()),
             ...);
        }(std::index_sequence_for<M...>{});
        if (fault) return fault;
    }
    Outcome missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((missing = missing ? missing
                            : (std::get<I>(fields).required && !seen[I]
                                   ? Outcome(missing_field(object, std::get<I>(fields).name))
                                   : Outcome())),
         ...);
    }(std::index_sequence_for<M...>{});
    return missing;
}

template <Record T>
Outcome read(const JsonNode& node, T& out) {
    if (node.kind != JsonNode::Kind::object) return invalid_type(node, "struct " + std::string(Fields<T>::name));
    T value{};
    if (auto f = read_members(node, Fields<T>::of(value))) return f;
    out = std::move(value);
    return std::nullopt;
}

// A union whose kind is named by the string member `tag` (the kind's Fields name);
// `bind(alternative)` gives the members to read for it.
template <class Variant, class Bind>
Outcome read_tagged(const JsonNode& node, std::string_view tag, std::string_view type, Variant& out, Bind&& bind) {
    if (node.kind != JsonNode::Kind::object) return invalid_type(node, "internally tagged enum " + std::string(type));
    const JsonMember* tag_member = nullptr;
    for (const JsonMember& member : node.members) {
        if (member.key != tag) continue;
        if (tag_member) return duplicate_field(member);
        tag_member = &member;
    }
    if (!tag_member) return missing_field(node, tag);
    if (tag_member->value.kind != JsonNode::Kind::string) return invalid_type(tag_member->value, "variant identifier");
    const std::string& name = tag_member->value.text;

    constexpr std::size_t count = std::variant_size_v<Variant>;
    static const auto names = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::string_view, count>{Fields<std::variant_alternative_t<I, Variant>>::name...};
    }(std::make_index_sequence<count>{});
    Outcome fault = unknown_variant(tag_member->value, names);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
             using Alt = std::variant_alternative_t<I, Variant>;
             if (names[I] != name) return;
             Alt value{};
             fault = read_members(node, bind(value));
             if (!fault) out = std::move(value);
         }()),
         ...);
    }(std::make_index_sequence<count>{});
    return fault;
}

template <Tagged V>
Outcome read(const JsonNode& node, V& out) {
    return read_tagged(node, TaggedUnion<V>::tag, TaggedUnion<V>::name, out,
                       [](auto& alternative) { return Fields<std::remove_cvref_t<decltype(alternative)>>::of(alternative); });
}

}  // namespace tovrick::link::json_read
