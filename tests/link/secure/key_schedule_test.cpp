// Session keys of both ends of a real handshake fit together, direction by direction.
#include <gtest/gtest.h>

#include "hex_bytes.hpp"
#include "link/secure/hkdf_sha256.hpp"
#include "link/secure/key_schedule.hpp"
#include "link/secure/noise_crypto.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

Key32 key_filled(std::uint8_t fill) {
    Key32 key;
    key.bytes.fill(fill);
    return key;
}

NoiseHandshake side(bool initiator, std::uint8_t static_fill) {
    NoiseSetup setup;
    setup.params = *select_noise_params(1);
    setup.initiator = initiator;
    setup.local_static = key_filled(static_fill);
    // Both ends must use the same prologue. It is mixed into the handshake hash, so a difference
    // would make the first encrypted field fail to open.
    setup.prologue = {1, 2, 3};
    return std::move(*NoiseHandshake::create(std::move(setup)));
}

struct Pair {
    NoiseHandshake controller = side(true, 0x11);
    NoiseHandshake host = side(false, 0x22);

    // Plays the first count messages, taking turns from the controller, which is the initiator. XX
    // has three: controller, host, controller. A smaller count stops the handshake partway, as
    // NeedsThePeersStaticKey does.
    void run_messages(int count) {
        for (int i = 0; i < count; ++i) {
            auto& writer = i % 2 == 0 ? controller : host;
            auto& reader = i % 2 == 0 ? host : controller;
            std::vector<std::uint8_t> message;
            ASSERT_TRUE(writer.write_message({}, message).has_value());
            ASSERT_TRUE(reader.read_message(message).has_value());
        }
    }
};

// A packet sealed by `from` opens with `to` and with nothing else of the other side.
void expect_paired(ChannelKeys& from, ChannelKeys& to, std::vector<ChannelKeys*> others) {
    const std::vector<std::uint8_t> text{1, 2, 3, 4};
    auto sealed = *seal_message(from.sealer, text);
    for (ChannelKeys* other : others) {
        if (other == &to) continue;
        // Opening works on the packet in place and a failed attempt wipes its text, so each wrong
        // opener gets its own copy and the original stays whole for the right one.
        auto copy = sealed;
        EXPECT_FALSE(open_sealed(other->opener, copy).has_value());
    }
    auto opened = open_sealed(to.opener, sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), text.begin(), text.end()));
}

std::vector<ChannelKeys*> channels_of(SessionKeys& keys) {
    // The order matters: the test pairs both ends' channels by index. A channel left out of this
    // list isn't checked against the others either.
    std::vector<ChannelKeys*> out{&keys.bulk, &keys.audio, &keys.control_datagram, &keys.control};
    for (auto& video : keys.video) out.push_back(&video);
    return out;
}

TEST(KeySchedule, BothEndsDeriveMatchingDirectionalKeys) {
    Pair pair;
    pair.run_messages(3);
    auto controller_outcome = finish_handshake(pair.controller, 1);
    auto host_outcome = finish_handshake(pair.host, 0);
    ASSERT_TRUE(controller_outcome && host_outcome);
    EXPECT_EQ(controller_outcome->safety, host_outcome->safety);
    EXPECT_EQ(controller_outcome->safety.size(), 7u);
    EXPECT_EQ(controller_outcome->safety[3], '-');
    // Each end must have learned the public half of the other's static key: the controller sees
    // the key from fill 0x22, the host the one from 0x11.
    EXPECT_EQ(controller_outcome->peer_key, noise_crypto::x25519_public(key_filled(0x22)));
    EXPECT_EQ(host_outcome->peer_key, noise_crypto::x25519_public(key_filled(0x11)));

    SessionKeys controller = derive_session_subkeys(std::move(*controller_outcome));
    SessionKeys host = derive_session_subkeys(std::move(*host_outcome));
    EXPECT_EQ(controller.safety, host.safety);
    // The names are from each end's own view, so one end's sending key is the other's receiving
    // key. The two directions must still differ from each other.
    EXPECT_EQ(controller.files_send, host.files_recv);
    EXPECT_EQ(controller.files_recv, host.files_send);
    EXPECT_NE(controller.files_send, controller.files_recv);

    auto ours = channels_of(controller);
    auto theirs = channels_of(host);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours[i]->sealer.counter(), 0u);
        // This uses counter 0 of the sending sealer. The strict openers accept just the next
        // counter, so it also relies on the failed attempts with other channels' packets leaving
        // those openers at 0.
        expect_paired(*ours[i], *theirs[i], theirs);
        expect_paired(*theirs[i], *ours[i], ours);
    }
    // Strict takes counters without gaps, while Window tolerates loss and reordering within its
    // range. Both ends must agree on the mode of a channel.
    EXPECT_EQ(controller.control.opener.mode(), ReplayMode::Strict);
    EXPECT_EQ(controller.bulk.opener.mode(), ReplayMode::Strict);
    EXPECT_EQ(controller.audio.opener.mode(), ReplayMode::Window);
    EXPECT_EQ(controller.control_datagram.opener.mode(), ReplayMode::Window);
    EXPECT_EQ(controller.video[3].opener.mode(), ReplayMode::Window);

    // The same key and number give the same subkey at both ends, and another number gives another
    // subkey.
    const Key32 fetch1 = derive_subkey(controller.files_send, 1);
    EXPECT_EQ(fetch1, derive_subkey(host.files_recv, 1));
    EXPECT_NE(fetch1, derive_subkey(controller.files_send, 2));
}

TEST(KeySchedule, NeedsThePeersStaticKey) {
    Pair pair;
    pair.run_messages(1);  // XX: the host has seen only the controller's ephemeral key
    EXPECT_EQ(finish_handshake(pair.host, 0).error().text(), "the peer has no static key");
}

TEST(KeySchedule, SafetyCodeFormat) {
    // The code is the value modulo 1000000, padded with zeros to six digits and split in the
    // middle. 1000000 therefore wraps to 000-000, and UINT64_MAX, which ends in 551615, gives
    // 551-615.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {42007, "042-007"}, {5, "000-005"}, {999999, "999-999"}, {1000000, "000-000"}, {UINT64_MAX, "551-615"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(format_safety_code(value), text);
}

TEST(KeySchedule, HkdfSha256MatchesRfc5869) {
    using proto::testing_hex::from_hex;
    const std::vector<std::uint8_t> ikm(22, 0x0b);
    const auto salt = from_hex("000102030405060708090a0b0c");
    const auto info = from_hex("f0f1f2f3f4f5f6f7f8f9");
    // SHA-256 yields 32 bytes a round, so 42 bytes need a second round of the expansion, cut to
    // its first 10 bytes.
    std::vector<std::uint8_t> okm(42);
    hkdf_sha256(salt, ikm, info, okm);
    EXPECT_EQ(proto::to_hex(okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

}  // namespace
}  // namespace tovrick::link
