// Time from a console's connect to its reply and to the host's greeting (the console's
// hello), through a real tovrick-relay on loopback to the host engine, over QUIC and
// over WebSocket. The engines are paired once; each timed connect then uses the saved
// host key, as a console that knows the host does. The iteration time is the time to
// the greeting; `reply_ms` is the mean time to the reply.
#include <benchmark/benchmark.h>

#include "controller_host_rig.hpp"
#include "proto/codes.hpp"
#include "proto/hex.hpp"

namespace {

using namespace tovrick;
using namespace tovrick::link;
using namespace tovrick::link::e2e;

// Connects one after another from one console: no limit of the server's may refuse one.
relay::ServerLimits unlimited() {
    relay::ServerLimits limits;
    limits.max_sessions_per_host = 1 << 20;
    limits.max_sessions_per_controller = 1 << 20;
    limits.max_waiting_per_host = 1 << 20;
    limits.connect_per_connection = {1e9, 1e9};
    limits.connect_per_address = {1e9, 1e9};
    return limits;
}

struct ConnectRig {
    RelayWorld world;
    HostEngineRig host{world};
    ConsoleEngineRig console{world};
    std::string code;
    std::string host_key = proto::to_hex(noise_crypto::x25519_public(test::host_static));
    std::uint32_t next_id = 1;
    std::uint32_t next_sid = 1;

    explicit ConnectRig(Transport transport) : world(transport, {}, unlimited()) {
        world.run([&]() -> awaitable<void> {
            const bool ready = co_await wait_until([&] { return host.code && console.connected(); }, kNoHang);
            require(ready, "the engines did not reach the relay");
            code = proto::format_code(*host.code);
            const std::string pairing = R"(","pairing":"246810"})";
            (void)co_await connect(pairing);
            co_await disconnect();
        });
    }

    struct Times {
        std::chrono::steady_clock::duration reply, greeting;
    };
    // One connect with the request's tail after the code; the reply must be a success.
    awaitable<Times> connect(const std::string& tail) {
        const auto start = std::chrono::steady_clock::now();
        console.send(R"({"id":)" + std::to_string(next_id++) + R"(,"cmd":"connect","ch":1,"code":")" + code + tail);
        const std::string reply = co_await console.next_reply();
        const auto replied = std::chrono::steady_clock::now();
        require(reply.find(R"("ok":{"sid":)" + std::to_string(next_sid) + ",") != std::string::npos,
                "the connect failed");
        const Greeting greeting = co_await console.greeting_of(next_sid);
        require(greeting.hello.has_value(), "the host's first message wasn't its greeting");
        co_return Times{replied - start, greeting.at - start};
    }
    // Ends the last session at both ends.
    awaitable<void> disconnect() {
        const std::size_t ended = host.audit.lines.size();
        console.send(R"({"id":)" + std::to_string(next_id++) + R"(,"cmd":"disconnect","sid":)" +
                     std::to_string(next_sid++) + "}");
        (void)co_await console.next_reply();
        const bool gone = co_await wait_until([&] { return host.audit.lines.size() > ended; }, kNoHang);
        require(gone, "the host's session did not end");
    }
};

void connect_to_greeting(benchmark::State& state, Transport transport) {
    ConnectRig rig(transport);
    const std::string tail = R"(","hostKey":")" + rig.host_key + R"("})";
    std::chrono::duration<double> replies{};
    for (auto _ : state) {
        ConnectRig::Times times{};
        rig.world.run([&]() -> awaitable<void> {
            times = co_await rig.connect(tail);
            co_await rig.disconnect();
        });
        replies += times.reply;
        state.SetIterationTime(std::chrono::duration<double>(times.greeting).count());
    }
    state.counters["reply_ms"] = 1000 * replies.count() / static_cast<double>(state.iterations());
}

void BM_ConnectToGreetingQuic(benchmark::State& state) { connect_to_greeting(state, Transport::Quic); }
void BM_ConnectToGreetingWss(benchmark::State& state) { connect_to_greeting(state, Transport::WebSocket); }

}  // namespace

BENCHMARK(BM_ConnectToGreetingQuic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectToGreetingWss)->UseManualTime()->Unit(benchmark::kMillisecond);
