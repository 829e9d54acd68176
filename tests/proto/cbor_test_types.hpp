/*
 * Defines the records and enums that the CBOR tests encode and decode. A record's fields() returns
 * a tuple that pairs member pointers with a rule for absent values, and its order fixes the place
 * of a field on the wire. Records with a wire number serve as alternatives of the variants Shape,
 * Framed and Message, which are written as a two-element array of that number and the record. The
 * names, together with the enum_name specialisations at the end, appear in error texts such as
 * "Shape::Circle::r".
 */
#pragma once

// A small vocabulary of protocol-shaped types that exercises every CBOR rule.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "proto/cbor_codec.hpp"

namespace tovrick::proto::cbor::testing_types {

// Has no wire number, so it is written as a bare array [x, y?].
struct Point {
    std::uint32_t x = 0;
    std::optional<std::uint32_t> y;
    static constexpr std::string_view name = "Point";
    static auto fields() { return std::tuple{req(&Point::x, "x"), opt(&Point::y, "y")}; }
    bool operator==(const Point&) const = default;
};

struct Circle {
    std::uint32_t r = 0;
    std::optional<std::uint32_t> label;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view name = "Circle";
    static auto fields() { return std::tuple{req(&Circle::r, "r"), opt(&Circle::label, "label")}; }
    bool operator==(const Circle&) const = default;
};

// mid comes before a required field, so when absent it still holds its place as null.
struct Rect {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::optional<std::uint32_t> mid;
    Bytes data;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view name = "Rect";
    static auto fields() {
        return std::tuple{req(&Rect::w, "w"), req(&Rect::h, "h"), opt(&Rect::mid, "mid"), req(&Rect::data, "data")};
    }
    bool operator==(const Rect&) const = default;
};

struct Blank {
    // 22 fits in a one-byte head (16), while the 24 of Wide is the first number to need a second
    // byte (18 18).
    static constexpr std::int64_t wire = 22;
    static constexpr std::string_view name = "Blank";
    // No fields: it is written as an empty array, and any single payload item is accepted on
    // reading.
    static auto fields() { return std::tuple{}; }
    bool operator==(const Blank&) const = default;
};

struct Wide {
    float scale = 0;
    bool flag = false;
    std::uint8_t index = 0;
    static constexpr std::int64_t wire = 24;
    static constexpr std::string_view name = "Wide";
    static auto fields() {
        // A default value is left out only if nothing after it is written. With flag false and
        // index 3, the false is written to hold its place.
        return std::tuple{req(&Wide::scale, "scale"), def_omit(&Wide::flag, "flag"), def_omit(&Wide::index, "index")};
    }
    bool operator==(const Wide&) const = default;
};

using Shape = std::variant<Circle, Rect, Blank, Wide>;

// An enum whose one variant holds a shape deep inside a required field.
struct Frame {
    // Required, so an unknown shape in here has no absent form to fall back on and fails the whole
    // Frame.
    Shape shape;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view name = "Frame";
    static auto fields() { return std::tuple{req(&Frame::shape, "shape")}; }
    bool operator==(const Frame&) const = default;
};
using Framed = std::variant<Frame>;

// The 3 in OpenColour matches the three enumerators, values 0 to 2. Larger numbers are kept as
// other values.
enum class Colour : std::uint64_t { red, green, blue };
using OpenColour = OpenEnum<Colour, 3>;

struct Handshake {
    std::uint32_t a = 0;
    std::optional<std::string> b;
    std::optional<Bytes> c;
    std::optional<std::uint64_t> d;
    // Written as a map keyed by field index, so an absent field drops its key and needs no null:
    // a, b and d alone give keys 0, 1 and 3.
    static constexpr bool map_record = true;
    static constexpr std::string_view name = "Handshake";
    static auto fields() {
        return std::tuple{req(&Handshake::a, "a"), opt(&Handshake::b, "b"), opt(&Handshake::c, "c"),
                          opt(&Handshake::d, "d")};
    }
    bool operator==(const Handshake&) const = default;
};

// Top-level message set with skippable positions.
struct Batch {
    std::vector<Shape> events;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view name = "Batch";
    // Unknown variants, nulls and undefineds are dropped on reading, so the list can come out
    // shorter than it was sent.
    static auto fields() { return std::tuple{skippable_list(&Batch::events, "events")}; }
    bool operator==(const Batch&) const = default;
};

struct Note {
    std::uint32_t id = 0;
    std::optional<Framed> inner;
    static constexpr std::int64_t wire = 5;
    static constexpr std::string_view name = "Note";
    // Unlike opt, skippable also reads undefined as absent.
    static auto fields() { return std::tuple{req(&Note::id, "id"), skippable(&Note::inner, "inner")}; }
    bool operator==(const Note&) const = default;
};

struct Holder {
    // Required fields follow, so an absent shape is always written as null. An unknown variant
    // reads as absent here too.
    std::optional<Shape> shape;
    std::uint32_t after = 0;
    OpenColour colour;
    std::vector<std::pair<std::string, std::int16_t>> pairs;
    // The last field, so it is left out when absent. When present it must be a byte string of
    // exactly four bytes.
    std::optional<std::array<std::uint8_t, 4>> tag;
    static constexpr std::int64_t wire = 7;
    static constexpr std::string_view name = "Holder";
    static auto fields() {
        return std::tuple{opt(&Holder::shape, "shape"), req(&Holder::after, "after"), req(&Holder::colour, "colour"),
                          req(&Holder::pairs, "pairs"), opt(&Holder::tag, "tag")};
    }
    bool operator==(const Holder&) const = default;
};

using Message = std::variant<Batch, Note, Holder>;

}  // namespace tovrick::proto::cbor::testing_types

// These stand outside the namespace block, hence the full names. They must come before any use
// that would instantiate enum_name for these types, and inline lets several test files include
// them.
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::cbor::testing_types::Shape> = "Shape";
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::cbor::testing_types::Framed> = "Framed";
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::cbor::testing_types::Message> = "Message";
