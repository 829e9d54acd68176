/*
 * Runs the coroutines that read and write control stream frames over a connected pair of local
 * sockets, with the test playing the server through blocking calls. The coroutines advance only
 * while the test runs the pair's io_context on its own thread. Decoded messages pass through a
 * ServerMsgQueue to drain, whose receiving loop ends once that queue is closed.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>

#include "base/trace_capture.hpp"
#include "proto/server_stream.hpp"
#include "wire_test_support.hpp"

namespace tovrick::proto {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using namespace testing_wire;

// io comes first because both sockets are built on it and must be destroyed before it.
struct SocketPair {
    asio::io_context io;
    Socket server{io};
    Socket peer{io};
    SocketPair() { asio::local::connect_pair(server, peer); }

    // Bodies go in as raw CBOR, so a test can also send malformed ones. append_frame adds the
    // length: 82 04 81 05 leaves as 04 00 00 00 82 04 81 05. The write blocks the thread the
    // reader needs, so the frames must fit in the socket's buffer.
    void write_frames(std::initializer_list<std::string_view> bodies) {
        Bytes bytes;
        for (auto hex : bodies) append_frame(bytes, [&](cbor::Writer& w) {
            const auto body = from_hex(hex);
            w.buffer().insert(w.buffer().end(), body.begin(), body.end());
        });
        asio::write(server, asio::buffer(bytes));
    }
};

// Runs every handler that is ready, without waiting for time to pass.
void run_until_idle(asio::io_context& io) {
    // A context that ran out of work stays stopped, and poll would then return 0 without running
    // anything.
    io.restart();
    while (io.poll() > 0) {
    }
}

// Runs the caller's reader and this receiving loop together. The loop holds got and queue by
// reference, so io.run has to finish it before this function returns.
std::vector<ServerMsg> drain(asio::io_context& io, const std::shared_ptr<ServerMsgQueue>& queue) {
    std::vector<ServerMsg> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (auto m = co_await queue->receive()) got.push_back(std::move(*m));
        },
        asio::detached);
    io.run();
    return got;
}

TEST(ReadServerMsg, SkipsNewerMessagesAndClosesTheQueueAtTheEnd) {
    const trace::Capture capture;
    SocketPair pair;
    pair.write_frames({"82 01 82 1a 075bcd15 50 00000000000000000000000000000000", "82 06 81 01", "82 04 81 05"});
    // Ends the stream behind the last frame; the reader then closes the queue, which lets drain
    // return.
    pair.server.shutdown(Socket::shutdown_send);
    auto queue = std::make_shared<ServerMsgQueue>(pair.io.get_executor(), kServerMsgQueueCapacity);
    asio::co_spawn(pair.io, read_server_msg(pair.peer, queue), asio::detached);

    const auto got = drain(pair.io, queue);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE((got[0] == ServerMsg{server_msg::Registered{123456789, {}}}));
    EXPECT_TRUE((got[1] == ServerMsg{server_msg::HostOnline{5}}));
    const auto lines = capture.with_message("skipping a message from a newer version");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, trace::Level::debug);
    EXPECT_EQ(lines[0].target, "tovrick_link::wire");
    EXPECT_EQ(*lines[0].field("variant"), "6");
    EXPECT_EQ(*lines[0].field("len"), "4");
}

TEST(ReadServerMsg, EndsOnADecodeErrorOrATooLongFrame) {
    for (const bool too_long : {false, true}) {
        SocketPair pair;
        pair.write_frames({"82 04 81 05"});
        if (too_long) {
            // No body of that size follows, so a reader that accepted the length would go on
            // waiting. The server end stays open in both rounds: the queue closes because of the
            // error, not because the stream ended.
            const std::uint8_t huge[] = {0x01, 0x00, 0x01, 0x00};  // 65537
            asio::write(pair.server, asio::buffer(huge));
        } else {
            // Variant 4 with an empty field list, so its number is missing.
            pair.write_frames({"82 04 80"});
        }
        pair.write_frames({"82 04 81 06"});  // never read
        auto queue = std::make_shared<ServerMsgQueue>(pair.io.get_executor(), kServerMsgQueueCapacity);
        asio::co_spawn(pair.io, read_server_msg(pair.peer, queue), asio::detached);
        const auto got = drain(pair.io, queue);
        ASSERT_EQ(got.size(), 1u) << too_long;
        EXPECT_TRUE((got[0] == ServerMsg{server_msg::HostOnline{5}}));
    }
}

TEST(ReadServerMsg, WaitsWhileTheQueueIsFullAndStopsWhenItIsClosed) {
    SocketPair pair;
    // There must be more frames than the queue holds, or the reader would wait on the socket
    // instead of the queue.
    for (int i = 0; i < 20; ++i) pair.write_frames({"82 04 81 05"});
    auto queue = std::make_shared<ServerMsgQueue>(pair.io.get_executor(), kServerMsgQueueCapacity);
    bool reader_done = false;
    asio::co_spawn(
        pair.io, [&]() -> asio::awaitable<void> {
            co_await read_server_msg(pair.peer, queue);
            reader_done = true;
        },
        asio::detached);
    // Nobody receives: the reader fills the queue and waits.
    run_until_idle(pair.io);
    EXPECT_EQ(queue->size(), kServerMsgQueueCapacity);
    EXPECT_FALSE(reader_done);
    // The host link goes away: the reader drops its message and ends.
    queue->close();
    // The reader resumes, and sets its flag, only when the context runs again.
    run_until_idle(pair.io);
    EXPECT_TRUE(reader_done);
}

TEST(ServerStream, WritesRequestsAndReadsTheHello) {
    SocketPair pair;
    // Both start as failures, so a coroutine that stops before its assignments fails the asserts
    // below.
    Result<void> written = fail("not run");
    Result<ServerHello> hello = fail("not run");
    asio::co_spawn(
        pair.io, [&]() -> asio::awaitable<void> {
            written = co_await write_server_request(pair.peer, server_request::ReleaseCode{});
            FrameReader reader(kServerFrameMax);
            Bytes buffer;
            hello = co_await read_server_hello(pair.peer, reader, buffer);
        },
        asio::detached);
    pair.write_frames({"84 0b 01 09 02"});
    pair.io.run();
    ASSERT_TRUE(written.has_value()) << written.error().text();
    ASSERT_TRUE(hello.has_value()) << hello.error().text();
    EXPECT_EQ(*hello, (ServerHello{11, 1, 9, 2}));
    EXPECT_EQ(agree_version(*hello), 10);

    // The 4-byte length 3, then the body 82 03 80: variant 3 with no fields. This read blocks, so
    // it comes after the assert that the write succeeded.
    std::array<std::uint8_t, 7> leave{};
    asio::read(pair.server, asio::buffer(leave));
    EXPECT_EQ(testing_hex::hex(Bytes(leave.begin(), leave.end())), "03000000820380");

    // The stream ending first, or a body that is no hello.
    for (const bool send_bad : {false, true}) {
        SocketPair p;
        // f6 is the CBOR null, a complete frame whose body is not the array a hello needs.
        if (send_bad) p.write_frames({"f6"});
        p.server.shutdown(Socket::shutdown_send);
        Result<ServerHello> h = fail("not run");
        asio::co_spawn(
            p.io, [&]() -> asio::awaitable<void> {
                FrameReader reader(kServerFrameMax);
                Bytes buffer;
                h = co_await read_server_hello(p.peer, reader, buffer);
            },
            asio::detached);
        p.io.run();
        ASSERT_FALSE(h.has_value());
        EXPECT_EQ(h.error().text(), send_bad ? "can't read the server hello: unexpected type null at position 0: expected array"
                                             : "the server closed the control stream before its hello");
    }
}

}  // namespace
}  // namespace tovrick::proto
