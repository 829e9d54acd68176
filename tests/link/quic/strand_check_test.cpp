#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include "quic_fixture.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

// Set up over the pair's strand: a connection and a stream of it.
struct Opened {
    Connected c;
    std::optional<quic::SendStream> stream;
};

void open_stream(QuicPair& p, Opened& o) {
    p.server->set_server_config(server_config(p.cert.key));
    run_on(p.io, p.strand, [&]() -> awaitable<void> {
        o.c = co_await connect_pair(p);
        auto s = co_await o.c.client->open_uni();
        if (s) o.stream.emplace(std::move(*s));
    });
}

// While no thread runs the context, the owner may use a connection and drop its
// streams, as the context's shutdown does with what suspended tasks held; this holds
// also when the endpoints' strand wraps a strand of the caller's.
TEST(QuicStrandCheck, TheOwnerBetweenRunsPassesOnAnyStrand) {
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "strand in a strand" : "strand of the context");
        auto p = nested ? std::make_unique<QuicPair>(QuicPair::OnCallersStrand{}) : std::make_unique<QuicPair>();
        Opened o;
        open_stream(*p, o);
        ASSERT_TRUE(o.stream);
        EXPECT_GT(o.c.client->max_datagram_size(), 0u);
        o.stream.reset();
        o.c = {};
    }
}

// A pool thread that runs a handler off the endpoint's strand and touches a connection
// or drops one of its streams stops a debug build, instead of racing the strand.
TEST(QuicStrandCheckDeathTest, APoolThreadOffTheEndpointsStrandStopsTheProcess) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is in debug builds only";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(Connected&, std::optional<quic::SendStream>&)> wrong_call;
    };
    const Case cases[] = {
        {"a connection call", [](Connected& c, auto&) { (void)c.client->max_datagram_size(); }},
        {"a stream dropped", [](Connected&, auto& stream) { stream.reset(); }},
    };
    for (const bool nested : {false, true}) {
        for (const auto& wrong : cases) {
            SCOPED_TRACE(std::string(wrong.name) + (nested ? ", strand in a strand" : ""));
            EXPECT_DEATH(
                {
                    auto p = nested ? std::make_unique<QuicPair>(QuicPair::OnCallersStrand{})
                                    : std::make_unique<QuicPair>();
                    Opened o;
                    open_stream(*p, o);
                    asio::post(p->io.get_executor(), [&] { wrong.wrong_call(o.c, o.stream); });
                    std::thread pool([&] {
                        p->io.restart();
                        p->io.run_for(5s);
                    });
                    pool.join();
                },
                "used off its endpoint's strand");
        }
    }
}

}  // namespace
}  // namespace tovrick::link::test
