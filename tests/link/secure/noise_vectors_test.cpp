// Published Noise test vectors for the three protocols of the session handshake:
// every handshake message, every transport message after it and the handshake hash.
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "hex_bytes.hpp"
#include "link/secure/noise_handshake.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

using proto::testing_hex::from_hex;

Key32 key_of(const nlohmann::json& hex) {
    const auto bytes = from_hex(hex.get<std::string>());
    // The span takes 32 bytes whatever the length of the text, so the field must hold at least 64
    // hex digits.
    return Key32(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

nlohmann::json load_vectors() {
    const std::string path = TOVRICK_SOURCE_DIR "/tests/fixtures/noise/vectors.json";
    std::ifstream in(path);
    // GoogleTest reports the exception as a failure of the calling test, with the path in its
    // text.
    if (!in) throw std::runtime_error("can't read the fixture " + path);
    return nlohmann::json::parse(in);
}

NoiseParams params_named(std::string_view name) {
    // Looks the pattern up by its protocol name, so the fixture needs no pattern numbers of ours.
    // 0 to 2 are the patterns that select_noise_params supports.
    for (std::uint32_t p = 0; p <= 2; ++p) {
        auto params = select_noise_params(p);
        if (params->protocol_name == name) return *params;
    }
    // This records a failure but doesn't stop the test, so a value must still be returned.
    ADD_FAILURE() << "no parameters for " << name;
    return {};
}

NoiseHandshake side_of(const nlohmann::json& v, bool initiator) {
    const std::string prefix = initiator ? "init_" : "resp_";
    NoiseSetup setup;
    setup.params = params_named(v["protocol_name"].get<std::string>());
    setup.initiator = initiator;
    setup.local_static = key_of(v[prefix + "static"]);
    // Normally random. Fixing it makes the handshake messages repeatable, which the comparison
    // with published bytes needs.
    setup.ephemeral = key_of(v[prefix + "ephemeral"]);
    setup.prologue = from_hex(v[prefix + "prologue"].get<std::string>());
    // Present when the initiator must know the responder's static key before the first message, as
    // in IK. In the other patterns the key is left unset.
    if (initiator && v.contains("init_remote_static")) {
        const auto rs = from_hex(v["init_remote_static"].get<std::string>());
        PublicKey key{};
        std::copy(rs.begin(), rs.end(), key.begin());
        setup.remote_static = key;
    }
    // The fixture holds a list of pre-shared keys, of which the first is used.
    if (v.contains(prefix + "psks")) setup.psk = key_of(v[prefix + "psks"][0]);
    auto hs = NoiseHandshake::create(std::move(setup));
    EXPECT_TRUE(hs.has_value());
    return std::move(*hs);
}

TEST(NoiseVectors, ReproduceEveryMessageAndTheHandshakeHashInBothRoles) {
    const auto vectors = load_vectors()["vectors"];
    ASSERT_EQ(vectors.size(), 3u);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v["protocol_name"].get<std::string>());
        NoiseHandshake init = side_of(v, true);
        NoiseHandshake resp = side_of(v, false);
        // Empty until the handshake ends, because the transport keys come from split().
        std::optional<NoiseCipher> send[2], recv[2];  // [0] initiator, [1] responder
        std::size_t i = 0;
        for (const auto& m : v["messages"]) {
            SCOPED_TRACE("message " + std::to_string(i));
            // The turns run on from the handshake into the transport messages without restarting.
            // After XX's three messages the first transport message is number 3 and so comes from
            // the responder; after a handshake of two it is number 2, from the initiator.
            const bool from_init = i % 2 == 0;
            const auto payload = from_hex(m["payload"].get<std::string>());
            const auto expected = m["ciphertext"].get<std::string>();
            std::vector<std::uint8_t> wire;
            std::vector<std::uint8_t> opened;
            // Tested before the message is handled, so the last handshake message still takes this
            // branch and creates the ciphers for the next one.
            if (!init.finished()) {
                NoiseHandshake& writer = from_init ? init : resp;
                NoiseHandshake& reader = from_init ? resp : init;
                ASSERT_TRUE(writer.write_message(payload, wire).has_value());
                auto read = reader.read_message(wire);
                ASSERT_TRUE(read.has_value()) << read.error().text();
                opened = *read;
                if (init.finished()) {
                    ASSERT_TRUE(resp.finished());
                    EXPECT_EQ(proto::to_hex(init.handshake_hash()), v["handshake_hash"].get<std::string>());
                    EXPECT_EQ(init.handshake_hash(), resp.handshake_hash());
                    // The first key is for what the initiator sends and the second for what the
                    // responder sends, at both ends. That is why k1 goes to send[0] and recv[1],
                    // and k2 to send[1] and recv[0]. Swapping them at one end would make the
                    // transport messages fail to open.
                    auto [k1, k2] = init.split();
                    auto [r1, r2] = resp.split();
                    EXPECT_EQ(k1, r1);
                    EXPECT_EQ(k2, r2);
                    send[0].emplace(k1), recv[1].emplace(k1);
                    send[1].emplace(k2), recv[0].emplace(k2);
                }
            } else {
                const int w = from_init ? 0 : 1;
                // Each cipher counts its own nonces, so the messages must be played in the
                // fixture's order, with every one both encrypted and decrypted.
                ASSERT_TRUE(send[w]->encrypt_with_ad({}, payload, wire).has_value());
                auto read = recv[1 - w]->decrypt_with_ad({}, wire);
                ASSERT_TRUE(read.has_value());
                opened = *read;
            }
            // Comparing the exact bytes ties the result to the published vectors. A round trip
            // alone would also pass if both ends made the same mistake.
            EXPECT_EQ(proto::to_hex(wire), expected);
            EXPECT_EQ(opened, payload);
            ++i;
        }
    }
}

TEST(NoiseHandshakeState, RejectsTamperedSecondMessages) {
    // 3 is the first number past the supported patterns 0 to 2.
    EXPECT_EQ(select_noise_params(3).error().text(), "unsupported handshake pattern 3");
    struct Case {
        const char* name;
        void (*tamper)(std::vector<std::uint8_t>&);
        const char* error;
    };
    // With an empty payload the second XX message has 96 bytes: the ephemeral key in 0 to 31, the
    // encrypted static key with its tag in 32 to 79, and the payload's tag in 80 to 95. Byte 40
    // therefore lies in the static key, and a cut to 60 bytes ends inside it.
    const Case cases[] = {
        {"flipped bit in the encrypted static key", [](auto& m) { m[40] ^= 1; }, "noise decryption failed"},
        // A low-order ephemeral key: X25519 gives the all-zero result.
        {"all-zero ephemeral key", [](auto& m) { std::fill_n(m.begin(), 32, 0); }, "noise key agreement failed"},
        {"cut short", [](auto& m) { m.resize(60); }, "noise message too short"},
    };
    // Picked by position, so the order of the vectors in the fixture matters.
    const auto v = load_vectors()["vectors"][1];  // XX
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a new pair, since the messages exchanged before the tampering move both
        // handshake states on.
        NoiseHandshake init = side_of(v, true);
        NoiseHandshake resp = side_of(v, false);
        std::vector<std::uint8_t> m1, m2;
        ASSERT_TRUE(init.write_message({}, m1).has_value());
        ASSERT_TRUE(resp.read_message(m1).has_value());
        ASSERT_TRUE(resp.write_message({}, m2).has_value());
        c.tamper(m2);
        auto read = init.read_message(m2);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text(), c.error);
    }
}

TEST(NoiseHandshakeState, WritesAMessageOnlyIfItFitsTheLimit) {
    const auto v = load_vectors()["vectors"][1];
    NoiseHandshake init = side_of(v, true);
    std::vector<std::uint8_t> out;
    const std::vector<std::uint8_t> payload(100);
    // XX's first message is the 32-byte ephemeral key and the plain payload, here 32 + 100 = 132
    // bytes, so a limit of 131 is one too small.
    EXPECT_FALSE(init.write_message(payload, out, 131).has_value());
}

}  // namespace
}  // namespace tovrick::link
