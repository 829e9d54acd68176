/*
 * Checks that a handshake frame read in two attempts, the first ended by its deadline, comes out
 * whole. Bytes are put into a fake receive stream and the reads run on an io_context with a
 * virtual clock, so the one-second limit passes without real waiting.
 */
#include "link/glue/lane_handshake_stream.hpp"

#include <gtest/gtest.h>

#include "../lanes/lane_fakes.hpp"

namespace tovrick::link::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A read that meets its deadline inside a frame, its length or its body, loses nothing:
// the next read returns that very frame once the rest arrives.
TEST(LaneHandshakeStream, AReadCutByItsDeadlineMidFrameResumesWithNoByteLost) {
    struct Case {
        const char* name;
        Bytes before, after, body;
    };
    // The length is four bytes, lowest first, so the first case is cut after two of them and the
    // second after one of three body bytes.
    const std::vector<Case> cases{{"inside the length", {5, 0}, {0, 0, 'h', 'e', 'l', 'l', 'o'}, {'h', 'e', 'l', 'l', 'o'}},
                                  {"inside the body", {3, 0, 0, 0, 'a'}, {'b', 'c'}, {'a', 'b', 'c'}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        ManualClock clock;
        auto in = std::make_shared<RecvState>();
        FakeRecvStream recv(in);
        FakeSendStream send(std::make_shared<SendState>());
        LaneHandshakeStream stream(recv, send, clock);

        in->send(c.before);
        auto cut = start(io, stream.read_frame(64, 1s));
        ASSERT_TRUE(drive_virtual(io, clock, [&] { return cut->has_value(); }, 5s, 100ms));
        ASSERT_FALSE(**cut);
        EXPECT_EQ((**cut).error().fault, StreamFault::timed_out);

        // Only the missing bytes are sent, so the stream itself must have kept the earlier ones.
        in->send(c.after);
        auto whole = start(io, stream.read_frame(64, 1s));
        ASSERT_TRUE(drive_virtual(io, clock, [&] { return whole->has_value(); }, 5s, 100ms));
        ASSERT_TRUE(**whole) << (**whole).error().error.text();
        EXPECT_EQ(***whole, c.body);
        EXPECT_TRUE(in->data.empty());
    }
}

}  // namespace
}  // namespace tovrick::link::testing
