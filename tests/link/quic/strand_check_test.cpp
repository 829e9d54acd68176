#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include <boost/asio/post.hpp>

#include "quic_fixture.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;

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
    for (const auto& wrong : cases) {
        SCOPED_TRACE(wrong.name);
        EXPECT_DEATH(
            {
                QuicPair p;
                p.server->set_server_config(server_config(p.cert.key));
                Connected c;
                std::optional<quic::SendStream> stream;
                run_on(p.io, p.strand, [&]() -> awaitable<void> {
                    c = co_await connect_pair(p);
                    auto s = co_await c.client->open_uni();
                    if (s) stream.emplace(std::move(*s));
                });
                // Allowed: the owner between runs, when no thread runs the context.
                (void)c.client->max_datagram_size();
                asio::post(p.io.get_executor(), [&] { wrong.wrong_call(c, stream); });
                std::thread pool([&] {
                    p.io.restart();
                    p.io.run_for(5s);
                });
                pool.join();
            },
            "used off its endpoint's strand");
    }
}

}  // namespace
}  // namespace tovrick::link::test
