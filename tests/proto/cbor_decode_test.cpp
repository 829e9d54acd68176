/*
 * Feeds hand-written CBOR, spelled in hex, to the decoder and checks the resulting values or the
 * exact error text with its byte position. Many error checks go through error_of, which runs a
 * codec directly, while decode and decode_message are the entry points that also treat unknown
 * variants. The later tests cover the skipping of items from newer peers, and the Reader::skip,
 * locate_variant and peek_variant helpers. The tests share no state, and their inputs follow the
 * layouts set by the fields() tuples of the test types.
 */
#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "cbor_test_types.hpp"
#include "hex_bytes.hpp"

namespace tovrick::proto::cbor {
namespace {

using namespace testing_types;
using testing_hex::from_hex;

// The suffix that decode adds when an unknown variant reaches it. Tests append it to the plain
// error text to build the full message.
constexpr std::string_view kNoSkipping =
    ": an unknown variant where the protocol doesn't allow skipping (see tovrick_proto::cbor)";

// Calls the codec without going through decode, so an unknown variant keeps its plain text with no
// kNoSkipping suffix. Success returns "decoded", which lets accepted and rejected inputs share one
// table. Bytes left after the first value are not checked.
template <class T>
std::string error_of(std::string_view hex_text) {
    const auto bytes = from_hex(hex_text);
    Reader r(bytes);
    auto v = Codec<T>::decode(r);
    if (v) return "decoded";
    return v.error().text();
}

TEST(CborDecode, AcceptsWhatNewerOrLooserWritersSend) {
    auto point = [](std::string_view h) { return decode<Point>(from_hex(h)); };
    // Items beyond the known fields are skipped whole, nested ones included.
    EXPECT_EQ(point("84 01 02 03 04").value(), (Point{1, 2}));
    // After 1 and 2 come the array [3, {1: 2}] and the text "abc", both of which must be passed
    // over.
    EXPECT_EQ(point("84 01 02 82 03 a1 01 02 63 616263").value(), (Point{1, 2}));
    // Indefinite records, longer heads than needed, null for an absent optional.
    EXPECT_EQ(point("9f 01 02 ff").value(), (Point{1, 2}));
    // 18 05 is the number 5 with an extra byte it doesn't need, and f6 is null.
    EXPECT_EQ(point("82 18 05 f6").value(), (Point{5, std::nullopt}));
    EXPECT_EQ(point("81 1b 00000000 00000007").value(), (Point{7, std::nullopt}));
    // A variant without fields skips whatever one payload item it carries.
    EXPECT_EQ(decode<Shape>(from_hex("82 16 83 01 02 03")).value(), Shape{Blank{}});
    // The payload is skipped even when it is a plain number and not an array.
    EXPECT_EQ(decode<Shape>(from_hex("82 16 05")).value(), Shape{Blank{}});
    // Missing defaults take their default.
    EXPECT_EQ(decode<Shape>(from_hex("82 18 18 81 fa 3fc00000")).value(), (Shape{Wide{1.5f, false, 0}}));
    // 7 is beyond the named colours 0 to 2, and it is kept as a number instead of failing.
    EXPECT_EQ(decode<OpenColour>(from_hex("07")).value(), OpenColour::from_wire(7));
    EXPECT_TRUE(decode<OpenColour>(from_hex("07")).value().is_other());
    EXPECT_EQ(decode<OpenColour>(from_hex("01")).value().known(), Colour::green);
}

// A record whose own initialisers differ from what the wire says.
struct Preset {
    std::uint32_t a = 0;
    // A decoder that left missing fields untouched would let this 5 through, and likewise the {1,
    // 2} below.
    std::optional<std::uint32_t> b = 5;
    U8List small{1, 2};
    static constexpr std::string_view type_name = "Preset";
    // The tuple order is the order of items in the array: a, then b, then small.
    static auto fields() { return std::tuple{req(&Preset::a, "a"), opt(&Preset::b, "b"), def(&Preset::small, "small")}; }
    bool operator==(const Preset&) const = default;
};

TEST(CborDecode, MissingFieldsFollowTheWireNotTheInitialisers) {
    // An array of one item, which supplies a and nothing else.
    const auto p = decode<Preset>(from_hex("81 01"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->b, std::nullopt);
    EXPECT_TRUE(p->small.empty());
    // A list of small numbers is an array of integers, not a byte string.
    EXPECT_EQ(to_hex(to_bytes(Preset{1, std::nullopt, {1, 24}})), "8301f6820118" "18");
    // 42 0102 is a byte string of two bytes, which a list of small numbers doesn't accept in place
    // of an array.
    EXPECT_EQ(error_of<Preset>("83 01 f6 42 0102"), "unexpected type bytes at position 3: expected array");
    // The array ends after b, so small is simply missing. The ff behind it belongs to no value and
    // is never read.
    EXPECT_EQ(error_of<Preset>("82 01 02 ff"), "decoded");
    // The position is that of the element, not of the list: 83, 01, f6 and 81 fill offsets 0 to 3.
    EXPECT_EQ(error_of<Preset>("83 01 f6 81 19 0100"), "256 overflows target type at position 4: when converting u16 to u8");
    EXPECT_EQ(error_of<Preset>("80"), "missing value at index 0 (Preset::a) in map or array starting at position 0");
}

// The keys are field indexes in fields() order, 0 for a up to 3 for d. In the first input key 3
// comes twice, with 4 and then 5, and d ends as 5; key 9 with its array [1, 2] is dropped.
TEST(CborDecode, MapRecords) {
    // Keys in any order, unknown keys skipped, a repeated key replaces the earlier value.
    EXPECT_EQ(decode<Handshake>(from_hex("a4 03 04 00 01 09 82 01 02 03 05")).value(),
              (Handshake{1, std::nullopt, std::nullopt, 5}));
    // bf opens a map of indefinite length and ff closes it.
    EXPECT_EQ(decode<Handshake>(from_hex("bf 00 02 01 61 79 ff")).value(), (Handshake{2, "y", std::nullopt, std::nullopt}));
    // Only key 1 is present, so the required key 0 is reported at the map's own start.
    EXPECT_EQ(error_of<Handshake>("a1 01 61 79"),
              "missing value at index 0 (Handshake::a) in map or array starting at position 0");
}

// One input and the exact text expected for it, where "decoded" stands for success.
struct ErrorCase {
    const char* hex;
    const char* text;
};

TEST(CborDecode, ErrorTextsAndPositions) {
    // Ordered by how far decoding gets: the outer array, the variant number, the payload fields,
    // then input that stops early. A position is the byte offset of the offending item's head. In
    // the row with 19 0100, 82 18 18 83 fills offsets 0 to 3, the float 4 to 8 and the bool 9, so
    // the overflow is at 10. Half and double floats are refused for a single-precision field,
    // while an integer with a longer head than its value needs is accepted if the value fits.
    const ErrorCase shape_cases[] = {
        {"9f 02 81 05 ff", "decode error at position 0: expected enum (2-element array)"},
        {"81 02", "decode error at position 0: expected enum (2-element array)"},
        {"83 02 81 05 00", "decode error at position 0: expected enum (2-element array)"},
        {"05", "unexpected type u8 at position 0: expected array"},
        {"82 09 80", "unknown enum variant 9 at position 1"},
        {"82 20 80", "unknown enum variant -1 at position 1"},
        {"82 1b ffffffffffffffff 80", "unknown enum variant 18446744073709551615 at position 1"},
        {"82 61 61 80", "unexpected type string at position 1: expected i64"},
        {"82 02 80", "missing value at index 0 (Shape::Circle::r) in map or array starting at position 2"},
        {"82 03 82 f6 01", "unexpected type null at position 3: expected u32"},
        {"82 02 82 05 f7", "unexpected type undefined at position 4: expected u32"},
        {"82 02 81 1a 00010000 ", "decoded"},
        {"82 02 81 1b 0000000100000000", "4294967296 overflows target type at position 3: when converting u64 to u32"},
        {"82 02 81 20", "-1 overflows target type at position 3: when converting i8 to u32"},
        {"82 18 18 81 f9 3c00", "unexpected type f16 at position 4: expected f32"},
        {"82 18 18 81 fb 3ff8000000000000", "unexpected type f64 at position 4: expected f32"},
        {"82 18 18 82 fa 3fc00000 f6", "unexpected type null at position 9: expected bool"},
        {"82 18 18 83 fa 3fc00000 f4 19 0100", "256 overflows target type at position 10: when converting u16 to u8"},
        {"82 03 84 07 09 f6 5f 41 aa ff", "unexpected type bytes (indefinite length) at position 6: expected bytes (definite length)"},
        {"82 02", "end of input bytes"},
        {"82 03 84 07 09 f6 45 aa", "end of input bytes"},
        {"", "end of input bytes"},
    };
    for (const auto& c : shape_cases) EXPECT_EQ(error_of<Shape>(c.hex), c.text) << c.hex;

    // ff and fe never occur in UTF-8. The error points at the head of the string, not at the bad
    // byte.
    EXPECT_EQ(error_of<std::string>("62 ff fe"), "invalid utf-8 at position 0");
    // Text sent in chunks is refused, not joined.
    EXPECT_EQ(error_of<std::string>("7f 61 61 ff"), "unexpected type string (indefinite length) at position 0: expected text (definite length)");
    EXPECT_EQ(error_of<std::string>("41 61"), "unexpected type bytes at position 0: expected text (definite length)");
    // The reverse of the list in Preset: here a byte string is required and an array of numbers is
    // refused.
    EXPECT_EQ(error_of<Bytes>("81 01"), "unexpected type array at position 0: expected bytes (definite length)");
    using Fixed4 = std::array<std::uint8_t, 4>;
    EXPECT_EQ(error_of<Fixed4>("43 010203"),
              "decode error at position 0: byte slice length does not match expected array length");
    // An open enum takes unknown numbers, but only unsigned ones, so -1 is an error.
    EXPECT_EQ(error_of<OpenColour>("20"), "-1 overflows target type at position 0: when converting i8 to u32");
    // Open-enum numbers are 32-bit: a wider one is an overflow, not another value.
    EXPECT_EQ(error_of<OpenColour>("1b 0000000100000000"),
              "4294967296 overflows target type at position 0: when converting u64 to u32");
}

TEST(CborDecode, UnknownVariantWhereSkippingIsNotAllowed) {
    // Through an entry point the unknown variant becomes a message error naming it.
    const auto r = decode<Shape>(from_hex("82 09 80"));
    ASSERT_FALSE(r.has_value());
    // The position appears twice because the plain error text, with its own position, becomes part
    // of the new message. Offset 1 is the variant number, right after the array head.
    EXPECT_EQ(r.error().text(), "decode error at position 1: unknown enum variant 9 at position 1" + std::string(kNoSkipping));
    EXPECT_EQ(r.error().kind(), DecodeErrorKind::message);
    // Other errors pass unchanged.
    EXPECT_EQ(unknown_variant_error(DecodeError::end_of_input()), DecodeError::end_of_input());
}

TEST(CborDecode, TopLevelMessagesHaveThreeOutcomes) {
    const auto known = decode_message<Message>(from_hex("82 05 81 07"));
    ASSERT_TRUE(std::holds_alternative<Message>(known));
    // The payload array holds only the id, 7.
    EXPECT_EQ(std::get<Note>(std::get<Message>(known)).id, 7u);

    // Message has variants 4, 5 and 7. Other numbers, including 0 and a negative one, give an
    // UnknownMessage that carries the number.
    for (auto [h, variant] : {std::pair{"82 09 80", 9}, std::pair{"82 00 80", 0}, std::pair{"82 20 80", -1}}) {
        const auto unknown = decode_message<Message>(from_hex(h));
        ASSERT_TRUE(std::holds_alternative<UnknownMessage>(unknown)) << h;
        EXPECT_EQ(std::get<UnknownMessage>(unknown).variant, variant);
    }

    // An unknown variant deeper inside is an error, not a skip.
    const auto deep = decode_message<Framed>(from_hex("82 01 81 82 09 80"));
    // The outer variant 1 is known to Framed. The 9 belongs to the shape in its required field, so
    // there is nothing that could be left out.
    ASSERT_TRUE(std::holds_alternative<DecodeError>(deep));
    // So is an enum array of indefinite length, even with an unknown number in it.
    EXPECT_EQ(std::get<DecodeError>(decode_message<Message>(from_hex("9f 20 80 ff"))).text(),
              "decode error at position 0: expected enum (2-element array)");
    EXPECT_EQ(std::get<DecodeError>(deep).kind(), DecodeErrorKind::message);
}

TEST(CborDecode, OptionalEnumWithUnknownVariantReadsAsAbsent) {
    // Holder: [shape?, after, colour, pairs, tag?]
    const auto h = decode<Message>(from_hex("82 07 84 82 18 63 82 01 02 05 07 81 82 61 6b 21"));
    ASSERT_TRUE(h.has_value()) << h.error().text();
    const auto& holder = std::get<Holder>(*h);
    // The first item is [99, [1, 2]], and 99 is no Shape variant.
    EXPECT_FALSE(holder.shape.has_value());
    // Shows that the unknown item was consumed whole: a decoder that stopped inside it would read
    // a part of it here instead of 5.
    EXPECT_EQ(holder.after, 5u);
    EXPECT_EQ(holder.colour, OpenColour::from_wire(7));
    ASSERT_EQ(holder.pairs.size(), 1u);
    EXPECT_EQ(holder.pairs[0], (std::pair<std::string, std::int16_t>{"k", -2}));
}

TEST(CborSkippable, ListDropsEventsFromANewerPeerOneByOne) {
    // Must exist before the decode, or the trace line checked at the end would be missed.
    const trace::Capture capture;
    // Batch of [Circle 1, unknown 40, Rect, null, undefined, Blank].
    const auto m = decode<Message>(from_hex("82 04 81 86 82 02 81 01 82 18 28 81 00 82 03 84 01 02 f6 40 f6 f7 82 16 80"));
    ASSERT_TRUE(m.has_value()) << m.error().text();
    const auto& events = std::get<Batch>(*m).events;
    // Six items go in and three come out, in their original order.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (Shape{Circle{1, std::nullopt}}));
    EXPECT_EQ(events[1], (Shape{Rect{1, 2, std::nullopt, {}}}));
    EXPECT_EQ(events[2], Shape{Blank{}});

    const auto lines = capture.with_message("skipping an item from a newer version");
    // Only the unknown variant is traced with this message. The null and the undefined are dropped
    // without it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, trace::Level::debug);
    EXPECT_EQ(lines[0].target, "tovrick_proto::cbor");
    EXPECT_EQ(*lines[0].field("variant"), "40");
}

TEST(CborSkippable, PayloadFieldFromANewerPeerIsAbsent) {
    // Framed knows only variant 1, so [9, []] leaves inner empty while the id 7 is kept.
    const auto absent = decode<Message>(from_hex("82 05 82 07 82 09 80"));
    ASSERT_TRUE(absent.has_value()) << absent.error().text();
    EXPECT_EQ(std::get<Note>(*absent), (Note{7, std::nullopt}));

    const auto present = decode<Message>(from_hex("82 05 82 07 82 01 81 82 16 80"));
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(std::get<Note>(*present).inner, Framed{Frame{Shape{Blank{}}}});

    // A skippable field also takes undefined (f7) as absent, where a plain optional field reports
    // it as an unexpected type.
    EXPECT_EQ(std::get<Note>(*decode<Message>(from_hex("82 05 82 07 f7"))).inner, std::nullopt);
}

TEST(CborSkippable, UnknownVariantDeeperInsideFailsTheMessage) {
    // The item's own variant (Frame, 1) is known; the shape inside it is not.
    const auto m = decode<Message>(from_hex("82 05 82 07 82 01 81 82 09 80"));
    // Skipping looks only at the item's own variant number, so the message fails instead of losing
    // inner. The 9 is at offset 8 of the message and the item starts at offset 4, which gives
    // position 4.
    ASSERT_FALSE(m.has_value());
    // Positions inside a skippable item count from its first byte.
    EXPECT_EQ(m.error().text(), "decode error at position 4: unknown enum variant 9 at position 4" + std::string(kNoSkipping));
}

// A skippable item is walked to its end before its fields are decoded, so broken CBOR wins over a
// type mismatch that comes earlier in the bytes.
TEST(CborSkippable, MalformedItemsFailAsMalformedBeforeAnythingInside) {
    // Well formed but not a shape: the decoder's error, positions from the item's start.
    EXPECT_EQ(error_of<Message>("82 04 81 81 82 02 81 61 61"), "unexpected type string at position 3: expected u32");
    // Truncated after the same mismatch: the truncation is what is reported.
    EXPECT_EQ(error_of<Message>("82 04 81 81 82 02 82 61 61"), "end of input bytes");
    // The walk itself finds the stray break, so this position counts from the start of the
    // message: offset 7, not 3.
    EXPECT_EQ(error_of<Message>("82 04 81 81 82 02 81 ff"), "unexpected type break at position 7: expected an item");
}

TEST(CborDecode, ListsReserveNoMoreThanTheInputCanHold) {
    // A forged count in front of a short input is truncated input, not an allocation.
    EXPECT_EQ(error_of<std::vector<std::uint32_t>>("9b 7fffffffffffffff 00"), "end of input bytes");
    // The largest 64-bit count: adding even one to it would wrap to 0.
    EXPECT_EQ(error_of<U8List>("9b ffffffffffffffff 01 02"), "end of input bytes");
    // The same forged count inside a skippable list. The null is taken as an item, then the input
    // runs out.
    EXPECT_EQ(error_of<Message>("82 04 81 9b 7fffffffffffffff f6"), "end of input bytes");
}

TEST(CborSkip, IsIterativeAndBoundedByTheInput) {
    // Gives the offset just after the skipped item, or the error text.
    auto skip = [](const Bytes& b) {
        Reader r(b);
        auto s = r.skip();
        return s ? std::string("ok@") + std::to_string(r.position()) : s.error().text();
    };
    // A million arrays of one element, each inside the other. A walk with one call per level would
    // need a million stack frames.
    Bytes nested(1'000'000, 0x81);
    nested.push_back(0x00);
    EXPECT_EQ(skip(nested), "ok@1000001");
    // Without the final 0 the innermost array lacks its element.
    nested.pop_back();
    EXPECT_EQ(skip(nested), "end of input bytes");
    EXPECT_EQ(skip(Bytes(1'000'000, 0x9f)), "end of input bytes");
    EXPECT_EQ(skip(from_hex("9b ffffffffffffffff 00")), "end of input bytes");
    // A map holds two items per entry, so 2^63 - 1 entries are 2^64 - 2 items, which still just
    // fits in 64 bits.
    EXPECT_EQ(skip(from_hex("bb 7fffffffffffffff 00 00")), "end of input bytes");
    // A string length of 2^64 - 1, which would wrap if added to the current offset.
    EXPECT_EQ(skip(from_hex("5b ffffffffffffffff")), "end of input bytes");
    // A tag around [1, {1: [], 2: "a"}], with the map, the inner array and the text all of
    // indefinite length. The item is 13 bytes long, and the final 00 is left unread.
    EXPECT_EQ(skip(from_hex("c1 82 01 bf 01 9f ff 02 7f 61 61 ff ff 00")), "ok@13");
    EXPECT_EQ(skip(from_hex("ff")), "unexpected type break at position 0: expected an item");
    EXPECT_EQ(skip(from_hex("1c")), "unexpected type unknown at position 0: reserved initial byte");
}

// locate_variant gives the offset of the variant number and peek_variant its value. Both return
// nothing, not an error, when the input has no usable number in that place.
TEST(CborVariant, LocateAndPeek) {
    EXPECT_EQ(locate_variant(from_hex("82 05 80")), 1u);
    // An indefinite array is accepted here, although decoding a Shape from one fails.
    EXPECT_EQ(locate_variant(from_hex("9f 05 80 ff")), 1u);
    // The array length takes a byte of its own, which moves the variant number to offset 2.
    EXPECT_EQ(locate_variant(from_hex("98 02 05 80")), 2u);
    EXPECT_EQ(locate_variant(from_hex("05")), std::nullopt);
    EXPECT_EQ(locate_variant(Bytes{}), std::nullopt);
    // 38 63 stands for -1 - 99.
    EXPECT_EQ(peek_variant(from_hex("82 38 63 80")), -100);
    EXPECT_EQ(peek_variant(from_hex("82 61 61 80")), std::nullopt);
    EXPECT_EQ(peek_variant(from_hex("82")), std::nullopt);
}

}  // namespace
}  // namespace tovrick::proto::cbor
