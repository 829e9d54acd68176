// The handshake's own framing pieces and the sentences of its deadlines.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include "link/secure/asio_handshake_stream.hpp"
#include "link/secure/handshake_io.hpp"
#include "link/secure/labels.hpp"
#include "link/secure/text_bytes.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
using namespace proto;

// A stream whose every operation ends with one fault.
class FaultyStream final : public HandshakeStream {
public:
    explicit FaultyStream(StreamFault fault) : fault_(fault) {}
    // The deadline argument is ignored and the fault comes back at once, so the timeout cases take
    // no real time. Writes and reads carry different texts, which shows whose message reached the
    // caller.
    asio::awaitable<HandshakeIoResult<void>> write_all(std::span<const std::uint8_t>, std::chrono::milliseconds) override {
        co_return std::unexpected(StreamFailure{fault_, Error{"broken pipe"}});
    }
    asio::awaitable<HandshakeIoResult<std::vector<std::uint8_t>>> read_frame(std::uint32_t,
                                                                        std::chrono::milliseconds) override {
        co_return std::unexpected(StreamFailure{fault_, Error{"early eof"}});
    }

private:
    StreamFault fault_;
};

// Runs one operation on a context of its own until no work is left. The result starts as a
// failure, so an operation that never completes cannot pass for a success.
template <class Op>
Result<void> run(Op op) {
    asio::io_context io;
    Result<void> out = fail("not run");
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await op(); }, asio::detached);
    io.run();
    return out;
}

// A timeout and an ended stream are turned into a sentence that belongs to the step being waited
// for, while any other failure keeps the stream's own text. So the same timed_out fault reads
// differently for the reply, the reply writer and the confirmation writer.
TEST(HandshakeIo, EachWaitNamesItsOwnFailure) {
    const std::vector<std::uint8_t> frame = empty_map_frame();
    struct Case {
        const char* name;
        StreamFault fault;
        std::function<asio::awaitable<Result<void>>(HandshakeStream&)> op;
        const char* error;
    };
    // Drops the message that was read, so that all three operations have the same type and fit one
    // table.
    const auto reply = [](HandshakeStream& s) -> asio::awaitable<Result<void>> {
        auto read = co_await await_handshake_reply(s, handshake_io_deadline);
        if (!read) co_return std::unexpected(read.error());
        co_return Result<void>{};
    };
    // This and the next one only pass on the awaitable of the function they call and are not
    // coroutines themselves.
    const auto refusal = [](HandshakeStream& s) {
        return send_handshake_message(s, HandshakeRefusal(HandshakeRefusalValue::Malformed), handshake_io_deadline);
    };
    // Refers to the frame above instead of copying it, so the frame has to stay alive for the
    // whole loop.
    const auto confirmation = [&](HandshakeStream& s) { return confirmation_writer(s, frame, handshake_io_deadline); };
    const Case cases[] = {
        {"reply wait passes its deadline", StreamFault::timed_out, reply, "the end-to-end handshake timed out"},
        {"peer ends its stream", StreamFault::ended, reply, "the session closed during the end-to-end handshake"},
        {"frame reader fails", StreamFault::failed, reply, "early eof"},
        {"reply writer passes its deadline", StreamFault::timed_out, refusal, "the end-to-end handshake writer timed out"},
        {"reply writer fails", StreamFault::failed, refusal, "broken pipe"},
        {"confirmation writer passes its deadline", StreamFault::timed_out, confirmation,
         "the handshake confirmation writer timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyStream stream(c.fault);
        // The stream lives in the loop body, outside the coroutine. That is sound because run
        // returns only after its context has finished.
        auto result = run([&] { return c.op(stream); });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text(), c.error);
    }
}

// A frame read cut by its deadline after half of the length stays in the stream object:
// the next read returns that frame whole once the rest arrives.
TEST(HandshakeIo, AsioStreamResumesAFrameItsDeadlineCut) {
    using Socket = asio::local::stream_protocol::socket;
    asio::io_context io;
    Socket ours(io), peer(io);
    asio::local::connect_pair(ours, peer);
    SteadyClock clock;
    // One socket serves as both the reading and the writing side.
    AsioHandshakeStream<Socket, Socket> stream(ours, ours, clock);
    std::optional<std::string> outcome;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        // The length is four bytes with the lowest first, so a body of 3 is 3, 0, 0, 0. Only the
        // first two are sent before the deadline of 20 ms.
        const std::uint8_t half[] = {3, 0};
        co_await asio::async_write(peer, asio::buffer(half), asio::use_awaitable);
        auto cut = co_await stream.read_frame(64, std::chrono::milliseconds(20));
        // Checks the kind of fault as well: a read that failed for another reason would not show
        // that a cut frame can be resumed.
        if (cut || cut.error().fault != StreamFault::timed_out) {
            outcome = "the first read did not time out";
            co_return;
        }
        // Completes the length and adds the body. Had the first two bytes been dropped, the next
        // read would take 0, 0, 'a', 'b' as a length, which is far above the limit of 64.
        const std::uint8_t rest[] = {0, 0, 'a', 'b', 'c'};
        co_await asio::async_write(peer, asio::buffer(rest), asio::use_awaitable);
        auto whole = co_await stream.read_frame(64, std::chrono::seconds(10));
        outcome = whole ? std::string(whole->begin(), whole->end()) : "failed: " + whole.error().error.text();
    }, asio::detached);
    io.run();
    // The outcome stays empty if the coroutine never gets this far, so that fails the comparison
    // too.
    EXPECT_EQ(outcome, "abc");
}

// Both ends have to build these bytes identically, since Noise mixes the prologue into the
// handshake hash and a difference makes authentication fail.
TEST(HandshakeIo, PrologueAndConfirmationBytes) {
    HandshakeInit init{HandshakePattern(HandshakePatternValue::Pairing), Bytes{0x41, 0x07}, Bytes{}};
    const auto label = proto::to_hex(bytes_of(labels::noise_prologue));
    // After the label come the pattern number 2 and the length 2 of the pairing bytes, each as
    // four bytes with the lowest first, and then the bytes 41 07.
    EXPECT_EQ(proto::to_hex(noise_prologue(init)), label + "02000000" + "02000000" + "4107");
    init.pairing.reset();
    init.pattern = HandshakePattern::from_wire(7);
    // Without pairing bytes the prologue ends after the pattern: no zero length is written. The
    // pattern's number is used as it came from the wire.
    EXPECT_EQ(proto::to_hex(noise_prologue(init)), label + "07000000");

    const auto frame = empty_map_frame();
    // A length of 1 followed by a0, which is an empty map in CBOR.
    EXPECT_EQ(proto::to_hex(frame), "01000000a0");
    // The content is 5 bytes, but the buffer keeps spare room beyond it, which a plain copy of the
    // frame would lose.
    EXPECT_GE(frame.capacity(), 88u);
}

}  // namespace
}  // namespace tovrick::link
