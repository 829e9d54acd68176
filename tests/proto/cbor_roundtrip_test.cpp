// Generated values survive encode then decode, and re-encoding gives the same bytes.

#include <gtest/gtest.h>

#include <random>

#include "cbor_test_types.hpp"
#include "hex_bytes.hpp"

namespace tovrick::proto::cbor {
namespace {

using namespace testing_types;

// Builds values from a seeded engine, so the seed printed by a failing check brings the same
// values back in the same build. Another standard library may turn that seed into other values.
// Adding, removing or reordering draws changes everything generated after them.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    template <class T>
    T number() {
        // Favour the edges of each head width.
        static constexpr std::uint64_t edges[] = {0, 1, 23, 24, 255, 256, 65535, 65536, 4294967295ull, 4294967296ull};
        std::uint64_t v = pick(2) ? edges[pick(std::size(edges))] : rng_();
        // Moves the value by -1, 0 or +1. A pick of 0 wraps to the largest unsigned number, and
        // adding that subtracts one, so the edge 24 can become 23.
        if (pick(2)) v += pick(3) - 1;
        // Narrow types keep the low bits: 256 becomes 0 as a uint8_t, and 65535 becomes -1 as an
        // int16_t.
        return static_cast<T>(v);
    }
    bool coin() { return pick(2) == 1; }
    // Both bounds are inclusive and n must be at least 1, as n - 1 would wrap at 0.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    Bytes bytes() {
        // Lengths 0 to 39 cover both sides of 24, where the length no longer fits in the head.
        Bytes b(pick(40));
        for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
        return b;
    }
    std::string text() {
        // Whole characters of one to four bytes, so that any sequence is valid UTF-8, which the
        // decoder insists on.
        static constexpr std::string_view pieces[] = {"a", "zz", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", " "};
        std::string s;
        for (std::size_t i = pick(12); i > 0; --i) s += pieces[pick(std::size(pieces))];
        return s;
    }
    // The argument is drawn before the coin, even when the result is empty.
    template <class T>
    std::optional<T> maybe(T v) {
        return coin() ? std::optional<T>(std::move(v)) : std::nullopt;
    }

    Shape shape() {
        switch (pick(4)) {
            case 0: return Circle{number<std::uint32_t>(), maybe(number<std::uint32_t>())};
            case 1: return Rect{number<std::uint32_t>(), number<std::uint32_t>(), maybe(number<std::uint32_t>()), bytes()};
            case 2: return Blank{};
            default: {
                // Includes negative zero and a subnormal. Not a number is left out because it
                // never equals itself. Since -0.0f == 0.0f, only the comparison of bytes would
                // notice a lost sign.
                const float scales[] = {0.0f, -0.0f, 1.5f, 3.4e38f, -1e-40f, 123.456f};
                return Wide{scales[pick(std::size(scales))], coin(), number<std::uint8_t>()};
            }
        }
    }

    Message message() {
        switch (pick(3)) {
            case 0: {
                Batch b;
                for (std::size_t i = pick(6); i > 0; --i) b.events.push_back(shape());
                return b;
            }
            case 1: return Note{number<std::uint32_t>(), maybe(Framed{Frame{shape()}})};
            default: {
                Holder h;
                h.shape = maybe(shape());
                h.after = number<std::uint32_t>();
                // Half the draws are the named colours 0 to 2.
                h.colour = OpenColour::from_wire(pick(2) ? pick(3) : number<std::uint32_t>());
                for (std::size_t i = pick(4); i > 0; --i) h.pairs.emplace_back(text(), number<std::int16_t>());
                if (coin()) h.tag = std::array<std::uint8_t, 4>{1, 2, 3, static_cast<std::uint8_t>(pick(256))};
                return h;
            }
        }
    }

    Handshake handshake() {
        return Handshake{number<std::uint32_t>(), maybe(text()), maybe(bytes()), maybe(number<std::uint64_t>())};
    }

private:
    std::mt19937_64 rng_;
};

// Comparing the re-encoded bytes catches differences that operator== hides. A failed ASSERT leaves
// only this function, so the caller goes on with the next value.
template <class T>
void expect_round_trip(const T& value, std::uint64_t seed) {
    const Bytes bytes = to_bytes(value);
    const auto back = decode<T>(bytes);
    ASSERT_TRUE(back.has_value()) << "seed " << seed << ": " << back.error().text() << " in " << to_hex(bytes);
    EXPECT_EQ(*back, value) << "seed " << seed;
    EXPECT_EQ(to_bytes(*back), bytes) << "seed " << seed;
}

TEST(CborRoundTrip, GeneratedMessagesSurviveAndReencodeIdentically) {
    for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
        Generator g(seed);
        expect_round_trip(g.message(), seed);
        expect_round_trip(g.handshake(), seed);
    }
}

}  // namespace
}  // namespace tovrick::proto::cbor
