#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "../quic/quic_fixture.hpp"
#include "link/net/link_connection.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

// Both ends of one QUIC connection, each seen through the transport-free handles.
struct Ends {
    Connected quic;
    std::shared_ptr<LinkConnection> client;
    std::shared_ptr<LinkConnection> server;
};

awaitable<Ends> link_ends(QuicPair& p, quic::TransportConfig client_t = test_transport()) {
    auto c = co_await connect_pair(p, client_t);
    co_return Ends{c, std::make_shared<LinkConnection>(c.client), std::make_shared<LinkConnection>(c.server)};
}

// A stream from the client to the server, opened and accepted.
awaitable<std::pair<LinkSendStream, LinkRecvStream>> uni(Ends& e) {
    auto out = co_await e.client->open_stream(1);
    EXPECT_TRUE(out);
    const std::vector<std::uint8_t> opener(1, 1);  // the peer learns of the stream with data
    auto wrote = co_await out->write_all(opener);
    EXPECT_TRUE(wrote);
    auto in = co_await e.server->accept_stream();
    EXPECT_TRUE(in);
    std::array<std::uint8_t, 1> first{};
    auto got_first = co_await in->read_exact(first);
    EXPECT_TRUE(got_first);
    co_return std::pair{std::move(*out), std::move(*in)};
}

// The text a peer's stop gives the writer, which learns of it within a second.
awaitable<std::string> stop_seen_by(LinkSendStream& out) {
    StreamResult<StreamWriteError> w;
    for (int i = 0; i < 200 && w; ++i) {
        w = co_await out.write_all(std::vector<std::uint8_t>(100, 1));
        co_await sleep_for(5ms);
    }
    co_return w ? std::string("no stop") : w.error().text();
}

using QuicStreamKind = ServedQuicTest;

TEST_F(QuicStreamKind, ControlStreamAndLanesCarryBytesExactly) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto e = co_await link_ends(p);
        auto client_ctl = co_await e.client->control_stream();
        CO_ASSERT(client_ctl);
        const std::vector<std::uint8_t> greeting = {'h', 'i'};
        auto sent_hi = co_await client_ctl->first.write_all(greeting);
        CO_ASSERT(sent_hi);
        auto server_ctl = co_await e.server->control_stream();
        CO_ASSERT(server_ctl);
        std::array<std::uint8_t, 2> hi{};
        auto got_hi = co_await server_ctl->second.read_exact(hi);
        CO_ASSERT(got_hi);
        EXPECT_EQ(hi, (std::array<std::uint8_t, 2>{'h', 'i'}));

        auto [out, in] = co_await uni(e);
        const auto data = pattern(150000, 3);
        auto sent = co_await out.write_chunks(data);
        CO_ASSERT(sent);
        out.finish();
        out.finish();
        auto late = co_await out.write_all(data);
        CO_ASSERT(!late);
        EXPECT_EQ(late.error().text(), "stream closed");
        EXPECT_EQ(out.write_check().error().text(), "stream closed");

        std::vector<std::uint8_t> got(data.size());
        std::size_t filled = 0;
        while (filled < got.size()) {
            auto n = co_await in.read_some(std::span(got).subspan(filled));
            CO_ASSERT(n && *n > 0);
            filled += *n;
        }
        EXPECT_TRUE(same_bytes(got, data));
        std::array<std::uint8_t, 1> end{};
        auto n = co_await in.read_some(end);
        CO_ASSERT(n);
        EXPECT_EQ(*n, 0u) << "the finish reads as the end";
    });
}

TEST_F(QuicStreamKind, ErrorsReadAsOnTheRelay) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto e = co_await link_ends(p);
        {
            auto [out, in] = co_await uni(e);
            in.stop(7);
            const std::string stopped = co_await stop_seen_by(out);
            EXPECT_EQ(stopped, "stream stopped by peer (code 7)");
        }
        {
            auto [out, in] = co_await uni(e);
            CO_ASSERT(out.reset(5));
            EXPECT_EQ(out.reset(6).error().text(), "stream closed");
            std::array<std::uint8_t, 1> one{};
            auto r = co_await in.read_exact(one);
            CO_ASSERT(!r);
            EXPECT_EQ(r.error().text(), "stream reset by peer (code 5)");
        }
        {
            auto [out, in] = co_await uni(e);
            auto sent_four = co_await out.write_all(std::vector<std::uint8_t>(4, 2));
            CO_ASSERT(sent_four);
            out.finish();
            std::array<std::uint8_t, 9> nine{};
            auto r = co_await in.read_exact(nine);
            CO_ASSERT(!r);
            EXPECT_EQ(r.error().text(), "stream closed");
        }
        auto [out, in] = co_await uni(e);
        e.server->close(3, "maintenance");
        const RelayClose why = co_await e.client->closed();
        EXPECT_EQ(why, (RelayClose{3u, "maintenance"}));
        const std::vector<std::uint8_t> byte(1, 1);
        auto w = co_await out.write_all(byte);
        CO_ASSERT(!w);
        EXPECT_EQ(w.error().text(), "connection lost: application closed (3): maintenance");
        EXPECT_EQ(e.client->send_datagram({1}).error().text(), "connection lost: application closed (3): maintenance");
        auto stream_after_close = co_await e.client->accept_stream();
        EXPECT_FALSE(stream_after_close);
        auto datagram_after_close = co_await e.client->recv_datagram();
        EXPECT_FALSE(datagram_after_close);
    });
}

TEST_F(QuicStreamKind, DatagramsArriveAndFailWithTheirTexts) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto e = co_await link_ends(p);
        const auto payload = pattern(1000, 9);
        CO_ASSERT(e.client->send_datagram(payload));
        auto d = co_await e.server->recv_datagram();
        CO_ASSERT(d);
        EXPECT_TRUE(same_bytes(*d, payload));
        EXPECT_EQ(e.server->send_datagram(Bytes(65536)).error().text(), "datagram too large");
    });
    QuicPair q;
    q.server->set_server_config(server_config(q.cert.key));
    run_on(q.io, q.client->executor(), [&]() -> awaitable<void> {
        auto off = test_transport();
        off.max_datagram_frame_size = 0;
        auto e = co_await link_ends(q, off);
        EXPECT_EQ(e.server->send_datagram({1}).error().text(), "datagrams disabled");
    });
}

TEST_F(QuicStreamKind, ADeadlineEndsAnExactReadAndStopsTheStream) {
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto e = co_await link_ends(p);
        ManualClock clock;
        auto [out, in] = co_await uni(e);
        auto sent_three = co_await out.write_all(std::vector<std::uint8_t>(3, 4));
        CO_ASSERT(sent_three);
        std::array<std::uint8_t, 9> header{};
        auto advance = [&]() -> awaitable<void> {
            co_await sleep_for(20ms);
            clock.advance(5s);
        };
        const auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, advance(), asio::detached);
        auto r = co_await in.read_exact_until(header, clock, clock.now() + 5s);
        EXPECT_FALSE(r.has_value()) << "the deadline passed";
        const std::string stopped = co_await stop_seen_by(out);
        EXPECT_EQ(stopped, "stream stopped by peer (code 0)");

        auto [out2, in2] = co_await uni(e);
        auto sent_nine = co_await out2.write_all(std::vector<std::uint8_t>(9, 5));
        CO_ASSERT(sent_nine);
        auto ok = co_await in2.read_exact_until(header, clock, clock.now() + 5s);
        CO_ASSERT(ok && *ok);
        EXPECT_EQ(header, (std::array<std::uint8_t, 9>{5, 5, 5, 5, 5, 5, 5, 5, 5}));
    });
}

// A deadline read that is cancelled, its stream then released, and its deadline then
// passing: nothing left behind may touch the released stream.
TEST_F(QuicStreamKind, ACancelledDeadlineReadLeavesNothingThatTouchesTheStream) {
    using namespace asio::experimental::awaitable_operators;
    run_on(p.io, p.client->executor(), [&]() -> awaitable<void> {
        auto e = co_await link_ends(p);
        ManualClock clock;
        auto [out, in] = co_await uni(e);
        auto stream = std::make_unique<LinkRecvStream>(std::move(in));
        std::array<std::uint8_t, 9> header{};
        const auto raced = co_await (stream->read_exact_until(header, clock, clock.now() + 5s) || sleep_for(20ms));
        EXPECT_EQ(raced.index(), 1u) << "nothing was sent, so the timer wins";
        stream.reset();
        clock.advance(5s);
        co_await sleep_for(20ms);
    });
}

}  // namespace
}  // namespace tovrick::link::test
