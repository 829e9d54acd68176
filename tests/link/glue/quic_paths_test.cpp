/*
 * Tests the adapters that let path code use a QUIC connection: datagrams and lane access through
 * QuicPathConnection, sending through QuicPathSendStream and reading through LanePathStream. Each
 * test connects a client and a server, puts the adapter on one end and mostly uses the plain
 * connection on the other. Failures are expected as returned errors, and closing or stopping has
 * to show in the calls that follow.
 */
#include "link/glue/quic_path_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "../quic/quic_fixture.hpp"
#include "link/glue/lane_path_stream.hpp"
#include "link/lanes/lane_stream_adapter.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

using QuicPaths = ServedQuicTest;

TEST_F(QuicPaths, DatagramsGoUntilTheConnectionCloses) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto pair = co_await connect_pair(p);
        QuicPathConnection path(pair.client);
        const Bytes datagram{1, 2, 3, 4, 5, 6, 7, 8, 1, 9};
        CO_ASSERT(path.send_datagram(std::make_shared<const Bytes>(datagram)).has_value());
        auto got = co_await pair.server->recv_datagram();
        CO_ASSERT(got.has_value());
        EXPECT_EQ(*got, datagram);

        // 70000 bytes are more than a UDP datagram can hold, so this is refused for its size while
        // the connection is still open. After the close the error names the connection instead.
        CO_ASSERT(path.send_datagram(std::make_shared<const Bytes>(Bytes(70000, 1))).error().text() ==
                  "datagram too large");
        pair.client->close(0, "done");
        auto refused = path.send_datagram(std::make_shared<const Bytes>(datagram));
        CO_ASSERT(!refused.has_value());
        EXPECT_TRUE(refused.error().text().starts_with("connection lost")) << refused.error().text();
    });
}

TEST_F(QuicPaths, TheSameConnectionOpensLanesAndReportsDatagramRoomAndItsClose) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto pair = co_await connect_pair(p);
        QuicPathConnection path(pair.client);
        const std::size_t room = pair.client->datagram_send_room();
        // The subtraction below is unsigned, so a smaller room would wrap round to a huge size.
        CO_ASSERT(room > 32);
        // The path keeps 32 bytes of the room for itself: a payload of room - 32 just fits, one
        // byte more does not.
        EXPECT_TRUE(path.datagram_room(room - 32));
        EXPECT_FALSE(path.datagram_room(room - 31));

        const auto lanes = path.lanes();
        CO_ASSERT(lanes != nullptr);
        // Repeated calls return the same object, so its users share one view of the connection.
        EXPECT_EQ(path.lanes(), lanes);
        auto opened = co_await lanes->open_uni();
        CO_ASSERT(opened.has_value());
        const Bytes bytes{7, 7, 7};
        CO_ASSERT((co_await (*opened)->write_all(bytes)).has_value());
        (*opened)->finish();
        auto incoming = co_await pair.server->accept_uni();
        CO_ASSERT(incoming.has_value());
        LanePathStream stream(adapt_recv_stream(std::move(*incoming)));
        std::array<std::uint8_t, 8> got{};
        // A read returns what has arrived, here 3 bytes for a buffer of 8. An error counts as 0
        // and fails the check too.
        CO_ASSERT((co_await stream.read_some(got)).value_or(0) == 3);

        EXPECT_FALSE(lanes->closed());
        pair.client->close(0, "done");
        EXPECT_TRUE(lanes->closed());
    });
}

TEST_F(QuicPaths, ControlLaneCarriesEverythingToItsFinish) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto pair = co_await connect_pair(p);
        auto opened = co_await pair.client->open_uni();
        CO_ASSERT(opened.has_value());
        QuicPathSendStream lane(std::move(*opened));
        const auto bytes = pattern(200000, 3);
        // Nothing reads during the write, so all 200000 bytes must fit into what the two ends
        // buffer.
        CO_ASSERT((co_await lane.write_chunks(bytes)).has_value());
        co_await lane.finish();

        auto incoming = co_await pair.server->accept_uni();
        CO_ASSERT(incoming.has_value());
        LanePathStream stream(adapt_recv_stream(std::move(*incoming)));
        // The spare byte keeps the last read from getting an empty buffer, where a result of 0
        // would not prove the end of the stream. It would also expose a surplus byte.
        std::vector<std::uint8_t> got(bytes.size() + 1);
        std::size_t filled = 0;
        for (;;) {
            auto n = co_await stream.read_some(std::span(got).subspan(filled));
            CO_ASSERT(n.has_value());
            if (*n == 0) break;
            filled += *n;
        }
        got.resize(filled);
        EXPECT_TRUE(same_bytes(got, bytes));
    });
}

TEST_F(QuicPaths, StoppingAPathStreamEndsAWaitingRead) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto pair = co_await connect_pair(p);
        auto sending = co_await pair.client->open_uni();
        CO_ASSERT(sending.has_value());
        const std::uint8_t byte = 1;
        // A QUIC peer learns of a stream only when something is sent on it, so without this byte
        // accept_uni would keep waiting. The first read takes the byte, which leaves the second
        // with nothing to return.
        CO_ASSERT((co_await sending->write_all(std::span(&byte, 1))).has_value());
        auto incoming = co_await pair.server->accept_uni();
        CO_ASSERT(incoming.has_value());
        LanePathStream stream(adapt_recv_stream(std::move(*incoming)));
        std::array<std::uint8_t, 8> buf{};
        CO_ASSERT((co_await stream.read_some(buf)).value_or(0) == 1);

        auto stopper = [&]() -> awaitable<void> {
            // The pause lets the read start waiting before it is stopped.
            co_await sleep_for(20ms);
            stream.stop();
        };
        // Both run at once and both must finish. The stopper returns nothing, so the result is
        // that of the read alone.
        auto read = co_await (stream.read_some(buf) && stopper());
        EXPECT_FALSE(read.has_value());
        // The stop lasts: a read started afterwards fails as well.
        EXPECT_FALSE((co_await stream.read_some(buf)).has_value());
    });
}

}  // namespace
}  // namespace tovrick::link::test
