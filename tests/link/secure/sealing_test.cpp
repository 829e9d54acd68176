// Sealed packets and the two replay modes of the opener.
#include <algorithm>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "link/secure/opener.hpp"
#include "link/secure/sealer.hpp"

namespace tovrick::link {

// Kept outside the unnamed namespace: inside it this would be a distinct type, which a friend
// declaration in a header couldn't name.
class SealerTestAccess {
public:
    static void set_counter(Sealer& sealer, std::uint64_t counter) { sealer.counter_ = counter; }
};

namespace {

Key32 test_key(std::uint8_t fill) {
    Key32 key;
    key.bytes.fill(fill);
    return key;
}

// A message sealed under `counter`, without a clear header.
std::vector<std::uint8_t> sealed_at(std::uint64_t counter, std::uint8_t fill = 0x5a) {
    // A new sealer for each packet lets the tests produce counters in any order, with gaps and
    // repeats. The fill 7 must match the key of the openers that are meant to accept the packet.
    Sealer sealer(test_key(7));
    SealerTestAccess::set_counter(sealer, counter);
    const std::vector<std::uint8_t> text(10, fill);
    return *seal_message(sealer, text);
}

std::expected<std::size_t, OpenError> open_at(Opener& opener, std::uint64_t counter) {
    auto packet = sealed_at(counter);
    auto opened = open_sealed(opener, packet);
    if (!opened) return std::unexpected(opened.error());
    // The size is 10 for each packet from sealed_at.
    return opened->size();
}

struct ReplayCase {
    const char* name;
    ReplayMode mode;
    // Opened in this order before the probe, and each must succeed. They set the state that the
    // probe is judged against.
    std::vector<std::uint64_t> accepted_first;
    std::uint64_t probe;
    bool probe_accepted;
};

TEST(Opener, ReplayRulesOfBothModes) {
    std::vector<std::uint64_t> zero_to_two{0, 1, 2};
    // Age is the distance from the highest counter accepted. After 200, counter 73 has age 127 and
    // is the oldest the window takes, while 72 has age 128. The jump from 5 to 1000 moves the
    // window past its whole width, so 999, at age 1, must count as unseen.
    const ReplayCase cases[] = {
        {"window age 127 is accepted", ReplayMode::Window, {200}, 73, true},
        {"window age 128 is refused", ReplayMode::Window, {200}, 72, false},
        {"window replay is refused", ReplayMode::Window, {3, 9}, 9, false},
        {"window replay inside the bitmap is refused", ReplayMode::Window, {3, 9}, 3, false},
        {"window accepts an older unseen counter", ReplayMode::Window, {3, 9}, 5, true},
        {"window jump clears the bitmap", ReplayMode::Window, {5, 1000}, 999, true},
        {"window jump keeps the new counter", ReplayMode::Window, {5, 1000}, 1000, false},
        {"strict in order", ReplayMode::Strict, zero_to_two, 3, true},
        {"strict gap is refused", ReplayMode::Strict, zero_to_two, 4, false},
        {"strict replay is refused", ReplayMode::Strict, zero_to_two, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opener opener(test_key(7), c.mode);
        for (auto counter : c.accepted_first) ASSERT_TRUE(open_at(opener, counter).has_value());
        const auto expected_before = opener.expected();
        const auto next_before = opener.next();
        // Asked before the packet is opened, because opening marks the counter as used and an
        // accepted probe would then be refused.
        EXPECT_EQ(opener.admits(c.probe), c.probe_accepted);
        auto result = open_at(opener, c.probe);
        EXPECT_EQ(result.has_value(), c.probe_accepted);
        if (!c.probe_accepted) {
            // The packet itself is genuine, so the refusal must name the order and not the
            // authentication.
            EXPECT_EQ(result.error(), OpenError::Reordered);
            // A refused packet must not move the state, or a replay could push later genuine
            // packets out of range.
            EXPECT_EQ(opener.expected(), expected_before);
            EXPECT_EQ(opener.next(), next_before);
        }
    }
}

TEST(Opener, AgeOfTheWindowAfterAJump) {
    Opener opener(test_key(7), ReplayMode::Window);
    ASSERT_TRUE(open_at(opener, 5).has_value());
    ASSERT_TRUE(open_at(opener, 1000).has_value());
    // One above the highest accepted counter.
    EXPECT_EQ(opener.next(), 1001u);
    EXPECT_TRUE(open_at(opener, 873).has_value());    // age 127
    EXPECT_FALSE(open_at(opener, 872).has_value());   // age 128
    EXPECT_TRUE(open_at(opener, 1127).has_value());   // shift 127 keeps 1000 at age 127
    // 1000 is still inside the window here, at age 127, so it is refused as a replay and not for
    // its age. This shows that its mark survived the shift.
    EXPECT_FALSE(open_at(opener, 1000).has_value());
}

TEST(Opener, ShortAndForgedPacketsLeaveTheOpenerUnchanged) {
    Opener opener(test_key(7), ReplayMode::Strict);
    // One byte below the smallest packet, which is a 16-byte tag and an 8-byte counter.
    std::vector<std::uint8_t> short_packet(23, 0);
    EXPECT_EQ(open_sealed(opener, short_packet).error(), OpenError::Short);

    // An empty plaintext: tag and counter only.
    Sealer sealer(test_key(7));
    auto empty = *seal_message(sealer, {});
    ASSERT_EQ(empty.size(), 24u);
    // The copy is damaged so that the genuine packet can still be opened afterwards, which shows
    // that the failed attempt didn't use up counter 0.
    auto tampered = empty;
    tampered[0] ^= 1;
    EXPECT_EQ(open_sealed(opener, tampered).error(), OpenError::Authentication);
    EXPECT_EQ(opener.expected(), 0u);
    auto opened = open_sealed(opener, empty);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
    EXPECT_EQ(opener.expected(), 1u);

    // Counter 1 is the one the strict opener expects next, so the order is right and just the
    // authentication can fail.
    auto forged = sealed_at(1);
    forged[3] ^= 0x80;
    EXPECT_EQ(open_sealed(opener, forged).error(), OpenError::Authentication);
    // After a failure the 10 bytes of text are zeroed, so a caller can't use unauthenticated data.
    // The last 24 bytes, the tag and counter, are left out of this check.
    EXPECT_TRUE(std::all_of(forged.begin(), forged.end() - 24, [](auto b) { return b == 0; }));
    EXPECT_EQ(opener.expected(), 1u);

    Opener wrong_key(test_key(8), ReplayMode::Window);
    auto packet = sealed_at(0);
    EXPECT_EQ(open_sealed(wrong_key, packet).error(), OpenError::Authentication);
    EXPECT_EQ(wrong_key.next(), 0u);
    // Trying counter 0 again still gives Authentication and not Reordered, so the first failure
    // didn't mark it as seen.
    EXPECT_TRUE(open_at(wrong_key, 0).error() == OpenError::Authentication);
}

TEST(Opener, ErrorNamesAndTexts) {
    EXPECT_EQ(open_error_text(OpenError::Short), "a session frame is too short");
    EXPECT_EQ(open_error_text(OpenError::Reordered), "a session frame was dropped, reordered or replayed");
    EXPECT_EQ(open_error_text(OpenError::Authentication), "a session frame failed authentication");
    EXPECT_EQ(open_error_name(OpenError::Reordered), "Reordered");
}

TEST(Sealer, FramesDatagramsAndMessagesRoundTrip) {
    Sealer sealer(test_key(1));
    Opener strict(test_key(1), ReplayMode::Strict);

    // A four-byte little-endian length and a body of three bytes. Sealing leaves the length
    // readable but rewrites it to cover the added 24 bytes, so 3 becomes 27.
    std::vector<std::uint8_t> frame{3, 0, 0, 0, 'a', 'b', 'c'};
    auto sealed = seal_frame(sealer, frame);
    ASSERT_TRUE(sealed.has_value());
    ASSERT_EQ(sealed->size(), 4u + 3u + 24u);
    EXPECT_EQ((*sealed)[0], 27);  // body length b + 24
    EXPECT_EQ((*sealed)[1] | (*sealed)[2] | (*sealed)[3], 0);
    auto body = std::span(*sealed).subspan(4);
    auto opened = open_sealed(strict, body);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(sealer.counter(), 1u);

    // Three bytes can't hold the length, so the call fails before it takes a counter.
    std::vector<std::uint8_t> too_short{1, 0, 0};
    EXPECT_EQ(seal_frame_in(sealer, too_short).error().text(), "not a frame");

    // The largest payload: 967 and the 9-byte clear header and the 24 bytes of tag and counter
    // make 1000.
    std::vector<std::uint8_t> payload(967);
    // The bytes count upwards and wrap after 255, so text that was shifted or cut would show up in
    // the comparison.
    std::iota(payload.begin(), payload.end(), 0);
    auto datagram = seal_datagram(sealer, 0x0102030405060708ull, payload);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->size(), 1000u);
    // The number is written with its lowest byte first: 0x08 is at index 0 and 0x01 at index 7.
    EXPECT_EQ((*datagram)[0], 0x08);
    EXPECT_EQ((*datagram)[7], 0x01);
    EXPECT_EQ((*datagram)[8], 0);  // kind: audio
    // The datagram carries counter 1, as the frame took 0. A new window opener accepts it without
    // having seen 0.
    Opener window(test_key(1), ReplayMode::Window);
    auto dg_body = std::span(*datagram).subspan(9);
    auto dg_opened = open_sealed(window, dg_body);
    ASSERT_TRUE(dg_opened.has_value());
    EXPECT_TRUE(std::equal(dg_opened->begin(), dg_opened->end(), payload.begin(), payload.end()));
    EXPECT_EQ(window.next(), 2u);  // the refused frame used no counter

    // 968 bytes would make a datagram of 1001.
    payload.push_back(0);
    EXPECT_EQ(seal_datagram(sealer, 1, payload).error().text(), "datagram payload too large");
}

TEST(Sealer, AFrameSealedAfterRoomMatchesOneSealedAlone) {
    std::vector<std::uint8_t> frame{5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    for (const std::size_t room : {std::size_t{1}, std::size_t{5}}) {
        // Both sealers have the same key and start at counter 0, so they must produce identical
        // bytes wherever the frame is placed.
        Sealer alone(test_key(3));
        Sealer after_room(test_key(3));
        const auto expected = seal_frame(alone, frame);
        const auto sealed = seal_frame(after_room, frame, room);
        ASSERT_TRUE(expected && sealed);
        ASSERT_EQ(sealed->size(), room + expected->size());
        // Skips the reserved bytes at the front, whose content isn't checked.
        EXPECT_TRUE(std::equal(expected->begin(), expected->end(), sealed->begin() + static_cast<std::ptrdiff_t>(room)))
            << "room " << room;
    }
}

TEST(Sealer, AMovedFromSealerIsSpent) {
    Sealer first(test_key(1));
    ASSERT_TRUE(seal_message(first, {}).has_value());
    Sealer second(std::move(first));
    EXPECT_EQ(second.counter(), 1u);
    // The counter moves along with the key. If the old sealer could still seal, both would use
    // counter 1 with the same key, which repeats a nonce.
    EXPECT_EQ(seal_message(first, {}).error().text(), "nonce counter exhausted");
}

TEST(Sealer, CounterExhaustionKeepsFailing) {
    Sealer sealer(test_key(1));
    // The maximum minus one is the last counter that can be used. After it the counter stands at
    // the maximum, where sealing is refused instead of wrapping to 0.
    SealerTestAccess::set_counter(sealer, std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_TRUE(seal_message(sealer, {}).has_value());
    // Tried twice to show that a refusal doesn't advance the counter past the end.
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint8_t> buffer{1, 2, 3};
        EXPECT_EQ(seal_in_place(sealer, buffer, 0).error().text(), "nonce counter exhausted");
        // The refusal comes before encryption, so the caller's text is left as it was.
        EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

}  // namespace
}  // namespace tovrick::link
