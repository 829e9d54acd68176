// The host's end against a scripted controller: what it refuses, what it answers with,
// and when it ends without an answer.
#include <gtest/gtest.h>

#include "handshake_harness.hpp"
#include "proto/framing.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

using namespace test;
using namespace std::chrono_literals;

// What the scripted controller saw after sending its first message.
struct HostRun {
    // Starts as an error, so a run in which respond_handshake didn't finish shows "not run"
    // instead of passing for a result.
    Result<HostHandshakeResult> host = fail("not run");
    std::vector<std::vector<std::uint8_t>> replies;  // frame bodies from the host
    bool stream_ended = false;
};

struct Script {
    std::optional<std::vector<std::uint8_t>> then = {};  // the frame body sent after the first reply
    // The default is above the one or two replies the tests expect, so the controller normally
    // keeps reading until its read fails.
    std::size_t hang_up_after = 8;                        // replies read before the controller leaves
    std::chrono::milliseconds host_deadline = handshake_io_deadline;
};

// Hands `init` to the host as the notice would, follows `script`, and collects the
// host's frames until it ends.
HostRun run_host(std::vector<std::uint8_t> init, FakeAdmission& admission, Script script = {}) {
    auto& then = script.then;
    // The coroutines below capture these locals by reference. That holds because io.run() finishes
    // before run_host returns.
    const auto deadline = script.host_deadline;
    HostRun run;
    Sockets s;
    s.spawn(s.host, [&]() -> asio::awaitable<void> {
        HostHandshakeInputs inputs{host_static, 42, admission, deadline};
        run.host = co_await respond_handshake(init, s.host_stream, inputs);
    });
    s.spawn(s.controller, [&]() -> asio::awaitable<void> {
        for (;;) {
            // These 5 seconds are the controller's own limit and are well above the 50 ms host
            // deadline used below, so in that test the host gives up first.
            auto frame = co_await s.controller_stream.read_frame(max_handshake_message, 5s);
            if (!frame) {
                // Set only when the read fails because the stream ended. A read that timed out
                // leaves it false, so the tests can tell a closed stream from a silent one.
                run.stream_ended = frame.error().fault == StreamFault::ended;
                co_return;
            }
            run.replies.push_back(std::move(*frame));
            // Checked before the scripted body is sent, so a script with hang_up_after 1 leaves
            // the host without a second message.
            if (run.replies.size() == script.hang_up_after) co_return;
            if (then) {
                // Builds the frame by hand: a four-byte little-endian length, then the body. The
                // one-byte body 0x80 goes out as 01 00 00 00 80.
                std::vector<std::uint8_t> framed(4 + then->size());
                const auto n = static_cast<std::uint32_t>(then->size());
                for (std::size_t i = 0; i < 4; ++i) framed[i] = static_cast<std::uint8_t>(n >> (8 * i));
                std::copy(then->begin(), then->end(), framed.begin() + 4);
                co_await s.controller_stream.write_all(framed, 5s);
                // Cleared after sending, so the body goes out once and later rounds of the loop
                // just collect replies.
                then.reset();
            }
        }
    });
    // Runs both coroutines to their end, so the result, the replies and stream_ended are all
    // settled when run is returned.
    s.io.run();
    return run;
}

std::vector<std::uint8_t> xx_init_of_size(std::size_t body_size) {
    // {0: 1, 2: h'...'}: A2 00 01 02 59 nn nn, then the Noise message (an ephemeral key
    // followed by plaintext, which XX's first message allows).
    HandshakeInit init;
    init.pattern = HandshakePattern(HandshakePatternValue::First);
    // The 7 bytes are the CBOR around the Noise message. A body of 16384 bytes leaves 16377 for
    // the message, whose length is written as 59 3F F9. This two-byte length form applies from 256
    // to 65535 bytes, so body_size must be at least 263.
    init.noise.assign(body_size - 7, 0x09);
    auto body = proto::cbor::to_bytes(init);
    EXPECT_EQ(body.size(), body_size);
    return body;
}

TEST(HostHandshake, RefusesBadFirstMessages) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> init;
        std::string error;  // a part of the host's error
        std::string reply;  // hex of the refusal body
        bool pairing_on = false;
    };
    // Takes the pairing bytes as its parameter and keeps the pattern and the 48 Noise bytes fixed,
    // so the two cases that use it differ in their pairing message and in whether pairing is on.
    const auto pairing_init = [](Bytes pake) {
        return proto::cbor::to_bytes(HandshakeInit{HandshakePattern::from_wire(2), std::move(pake), Bytes(48, 1)});
    };
    // The host's own pairing message begins with 'B', as the pairing test below checks, so a
    // controller message with the same letter claims the wrong side.
    Bytes wrong_side(33, 0);
    wrong_side[0] = 'B';
    // Each reply is a CBOR map with the single key 0: a10004 is {0: 4}. Here 0 goes with an
    // unknown pattern, 1 with a key that isn't the host's, 3 with pairing being off and 4 with
    // messages that are malformed or too large. The sizes sit on the edges: 16385 is one above the
    // accepted 16384, and 31 is one short of an X25519 key.
    const Case cases[] = {
        {"pattern 7", proto::cbor::to_bytes(HandshakeInit{HandshakePattern::from_wire(7), {}, Bytes(32, 1)}),
         "unsupported end-to-end handshake pattern Unknown(7)", "a10000"},
        {"16385 bytes", xx_init_of_size(16385), "the controller's first handshake message is too large", "a10004"},
        {"no pattern", {0xa1, 0x02, 0x41, 0x00}, "HandshakeInit::pattern", "a10004"},
        {"no noise", {0xa1, 0x00, 0x01}, "HandshakeInit::noise", "a10004"},
        {"not a map", {0x80}, "unexpected type", "a10004"},
        {"IK with a key that is not the host's", proto::cbor::to_bytes(HandshakeInit{HandshakePattern::from_wire(0), {}, Bytes(96, 1)}),
         "the controller's first handshake message failed authentication (UnknownKey)", "a10001"},
        {"XX first message too short", proto::cbor::to_bytes(HandshakeInit{HandshakePattern::from_wire(1), {}, Bytes(31, 1)}),
         "the controller's first handshake message failed authentication (Malformed)", "a10004"},
        {"pairing while pairing is off", pairing_init(Bytes(33, 0)), "a controller tried to pair, but pairing is off",
         "a10003"},
        {"SPAKE2 message from side B", pairing_init(wrong_side), "bad pairing message", "a10004", true},
        {"SPAKE2 message missing", proto::cbor::to_bytes(HandshakeInit{HandshakePattern::from_wire(2), {}, Bytes(48, 1)}),
         "bad pairing message", "a10004", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdmission admission;
        // Without a code the host refuses to pair before it judges the pairing message, which is
        // why the case with pairing off expects a10003 and not a10004.
        if (c.pairing_on) admission.code = "123456";
        HostRun run = run_host(c.init, admission);
        ASSERT_FALSE(run.host.has_value());
        EXPECT_NE(run.host.error().text().find(c.error), std::string::npos) << run.host.error().text();
        // The script sends nothing after the first message, so this one reply must be the refusal,
        // sent without waiting for more input.
        ASSERT_EQ(run.replies.size(), 1u);
        EXPECT_EQ(proto::to_hex(run.replies[0]), c.reply);
        EXPECT_TRUE(run.stream_ended);
    }
}

TEST(HostHandshake, AcceptsAFirstMessageOfExactly16384Bytes) {
    FakeAdmission admission;
    // The controller doesn't send a last message, so the host waits until its deadline. The 50 ms
    // keep that wait short.
    HostRun run = run_host(xx_init_of_size(16384), admission, {.host_deadline = 50ms});
    ASSERT_EQ(run.replies.size(), 1u);
    auto reply = proto::cbor::decode<HandshakeReply>(run.replies[0]);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->refusal.has_value());
    ASSERT_TRUE(reply->noise.has_value());
    // The sizes add up as 32 for the ephemeral key, 32 + 16 for the static key with its tag, and
    // 16 for the tag of the empty payload.
    EXPECT_EQ(reply->noise->size(), 96u);  // e, encrypted s, empty encrypted payload
    ASSERT_FALSE(run.host.has_value());
    EXPECT_EQ(run.host.error().text(), "the end-to-end handshake timed out");
}

TEST(HostHandshake, PairingReplyCarriesTheHostsSpake2Message) {
    ControllerHandshakeInputs inputs{.static_key = controller_static, .intro = intro_bytes("Bob")};
    // The code matches the one given to the admission below.
    inputs.pairing = ControllerPairing{"111222", 42};
    auto pending = initiate_handshake(std::move(inputs));
    FakeAdmission admission;
    admission.code = "111222";
    // Leaving after one reply cuts the handshake off between the host's answer and the
    // controller's last message, so the host reports a closed session and counts a failed attempt.
    HostRun run = run_host(pending->init(), admission, {.hang_up_after = 1});
    ASSERT_GE(run.replies.size(), 1u);
    auto reply = proto::cbor::decode<HandshakeReply>(run.replies[0]);
    ASSERT_TRUE(reply && reply->pairing && reply->noise);
    // One letter for the side and 32 further bytes.
    EXPECT_EQ(reply->pairing->size(), 33u);
    EXPECT_EQ((*reply->pairing)[0], 'B');
    EXPECT_EQ(reply->noise->size(), 96u);
    EXPECT_FALSE(reply->verdict.has_value());
    EXPECT_EQ(run.host.error().text(), "the session closed during the end-to-end handshake");
    EXPECT_EQ(admission.failed, 1);  // an attempt that never completed
}

TEST(HostHandshake, AnUndecodableFinishEndsWithoutARefusal) {
    auto pending = initiate_handshake({.static_key = controller_static, .intro = intro_bytes("Bob")});
    FakeAdmission admission;
    HostRun run = run_host(pending->init(), admission, {.then = std::vector<std::uint8_t>{0x80}});
    ASSERT_FALSE(run.host.has_value());
    EXPECT_NE(run.host.error().text().find("HandshakeFinish::noise"), std::string::npos) << run.host.error().text();
    // A refusal would have arrived as a second reply, so a count of one shows that the host ended
    // without sending it.
    EXPECT_EQ(run.replies.size(), 1u);  // only the second Noise message
    EXPECT_TRUE(run.stream_ended);
}

TEST(HostHandshake, ALastMessageThatFailsIsMalformedOutsidePairing) {
    auto pending = initiate_handshake({.static_key = controller_static, .intro = intro_bytes("Bob")});
    FakeAdmission admission;
    // This body decodes, unlike the 0x80 of the test above, so the failure comes from Noise. Its
    // 64 bytes are enough for an encrypted static key (48) and an empty payload's tag (16), so the
    // message isn't refused for being short.
    HostRun run = run_host(pending->init(), admission, {.then = proto::cbor::to_bytes(HandshakeFinish{Bytes(64, 7)})});
    ASSERT_FALSE(run.host.has_value());
    EXPECT_EQ(run.host.error().text(), "the controller's last handshake message failed authentication");
    // The first reply is the second Noise message and the second is the refusal.
    ASSERT_EQ(run.replies.size(), 2u);
    EXPECT_EQ(proto::to_hex(run.replies[1]), "a10004");
}

TEST(ControllerHandshake, WaitsForTheHostUnderADeadline) {
    struct Case {
        const char* name;
        bool host_hangs_up;
        const char* error;
    };
    for (const auto& c : {Case{"silent host", false, "the end-to-end handshake timed out"},
                          Case{"host gone", true, "the session closed during the end-to-end handshake"}}) {
        SCOPED_TRACE(c.name);
        // The silent host case lasts as long as this deadline, since nothing else ends the
        // controller's wait.
        auto pending = initiate_handshake({.static_key = controller_static, .intro = intro_bytes("Bob"), .io_deadline = 30ms});
        Sockets s;
        // The outer optional stays empty until complete() returns, so the check below tells a
        // coroutine that didn't finish from one that finished with an error.
        std::optional<std::expected<ControllerHandshakeResult, HandshakeProblem>> result;
        // Shutting down the sending side gives the controller an end of stream, so it fails for
        // that reason and not through its deadline.
        if (c.host_hangs_up) s.host.shutdown(Socket::shutdown_send);
        s.spawn(s.controller, [&]() -> asio::awaitable<void> { result = co_await pending->complete(s.controller_stream); });
        s.io.run();
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error().kind, HandshakeProblemKind::failed);
        EXPECT_EQ(result->error().error.text(), c.error);
    }
}

}  // namespace
}  // namespace tovrick::link
