// Our SPAKE2 against the independent python-spake2 implementation, both ways.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "hex_bytes.hpp"
#include "link/secure/spake2.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

using proto::testing_hex::from_hex;

// The span points into the caller's characters and copies nothing, so it must not outlive the
// string it was made from.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct PythonRun {
    std::string message;  // hex
    std::string key;      // hex, when a peer message was given
};

// Runs the Python peer in a fresh process and returns its first two output lines. Without peer_hex
// the command just ends in a blank, so the script gets no peer argument. If nothing was printed
// both strings stay empty, which the size checks in the test catch.
PythonRun run_python(char side, std::string_view password, std::string_view entropy_hex,
                     const std::string& peer_hex = {}) {
    std::ostringstream cmd;
    // The password and the identities travel as hex, so the blank in "pairing 123456" can't split
    // a shell argument.
    cmd << "/usr/bin/python3 " TOVRICK_SOURCE_DIR "/tests/link/secure/spake2_peer.py " << side << ' '
        << proto::to_hex(bytes(password)) << ' ' << proto::to_hex(bytes("ctl-id")) << ' '
        << proto::to_hex(bytes("host-id")) << ' ' << entropy_hex << ' ' << peer_hex;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.str().c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
    std::istringstream lines(out);
    PythonRun run;
    std::getline(lines, run.message);
    std::getline(lines, run.key);
    return run;
}

// Byte i is fill + 3 * i modulo 256, so fill 9 gives 9, 12, 15 and so on. A fixed seed makes each
// run repeat the same exchange.
std::array<std::uint8_t, 64> seed_of(std::uint8_t fill) {
    std::array<std::uint8_t, 64> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(fill + 3 * i);
    return seed;
}

// 128 hex digits, so 64 bytes. Both Python runs of a case need the same entropy: the second is a
// new process and must repeat the message we already answered.
constexpr std::string_view python_entropy =
    "0f1e2d3c4b5a69788796a5b4c3d2e1f000112233445566778899aabbccddeeff"
    "ffeeddccbbaa99887766554433221100f0e1d2c3b4a5968778695a4b3c2d1e0f";

struct InteropCase {
    Spake2::Side ours;
    std::string_view our_password;
    std::string_view python_password;
    bool keys_match;
};

TEST(Spake2Interop, AgreesWithPythonSpake2OnBothSides) {
    const InteropCase cases[] = {
        {Spake2::Side::A, "pairing 123456", "pairing 123456", true},
        {Spake2::Side::B, "pairing 123456", "pairing 123456", true},
        {Spake2::Side::A, "pairing 123456", "pairing 123457", false},
        {Spake2::Side::B, "pairing 123456", "pairing 654321", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ours == Spake2::Side::A ? "ours A, " : "ours B, ") + std::string(c.python_password));
        const char python_side = c.ours == Spake2::Side::A ? 'B' : 'A';
        const PythonRun theirs = run_python(python_side, c.python_password, python_entropy);
        // 66 hex digits are 33 bytes: one side byte, then a 32-byte point. The side byte is ASCII,
        // 41 for A and 42 for B.
        ASSERT_EQ(theirs.message.size(), 66u) << "python3-spake2 did not run";
        EXPECT_EQ(theirs.message.substr(0, 2), python_side == 'A' ? "41" : "42");

        const auto ours = Spake2::start(c.ours, bytes(c.our_password), bytes("ctl-id"), bytes("host-id"), seed_of(9));
        // A different password doesn't make finish fail. It shows up only as a different key,
        // compared below.
        auto our_key = ours.finish(from_hex(theirs.message));
        ASSERT_TRUE(our_key.has_value()) << our_key.error().text();

        const PythonRun finished =
            run_python(python_side, c.python_password, python_entropy, proto::to_hex(ours.message()));
        ASSERT_EQ(finished.key.size(), 64u);
        EXPECT_EQ(proto::to_hex(our_key->bytes) == finished.key, c.keys_match);
    }
}

// The same a takes every bad message and then the good one, so a refusal must leave it able to
// finish.
TEST(Spake2, RefusesMalformedPeerMessages) {
    const auto a = Spake2::start(Spake2::Side::A, bytes("pw"), bytes("a"), bytes("b"), seed_of(1));
    const auto b = Spake2::start(Spake2::Side::B, bytes("pw"), bytes("a"), bytes("b"), seed_of(2));
    auto good = std::vector<std::uint8_t>(b.message().begin(), b.message().end());

    // The point itself stays valid here, so the side byte is the sole reason to refuse.
    auto wrong_side = good;
    wrong_side[0] = 'A';
    auto too_short = std::vector<std::uint8_t>(good.begin(), good.end() - 1);
    auto too_long = good;
    too_long.push_back(0);
    // The point of order 2, (0, -1), and the identity (0, 1).
    auto order_two = from_hex("42ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    // After the side byte 42 come 32 little-endian bytes of y: 01 and zeros is y = 1, while ec ff
    // .. ff 7f is y = -1 modulo 2^255 - 19.
    auto identity = from_hex("420100000000000000000000000000000000000000000000000000000000000000");
    auto order_eight = from_hex("42c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
    // The base point plus the point of order 2: on the curve, not small, outside the subgroup.
    auto mixed_order = from_hex("429599999999999999999999999999999999999999999999999999999999999999");
    // A's own message relabelled as B's. The point and the side byte are both in order, so it must
    // be recognised as an echo.
    auto reflected = std::vector<std::uint8_t>(a.message().begin(), a.message().end());
    reflected[0] = 'B';

    const std::vector<std::uint8_t>* bad[] = {&wrong_side, &too_short, &too_long, &order_two,
                                              &identity,   &order_eight, &mixed_order, &reflected};
    for (const auto* message : bad) EXPECT_FALSE(a.finish(*message).has_value()) << proto::to_hex(*message);
    auto key_a = a.finish(good);
    auto key_b = b.finish(std::vector<std::uint8_t>(a.message().begin(), a.message().end()));
    ASSERT_TRUE(key_a && key_b);
    EXPECT_EQ(*key_a, *key_b);
}

}  // namespace
}  // namespace tovrick::link
