// Media packets from a session to the console: what send_console_packet and the
// console session loop deliver to a loopback WebSocket client, next to a bare Beast
// WebSocket server writing the same messages to the same kind of client. Each
// iteration sends a burst (the second argument) and waits for all of it: bursts of 64
// give the throughput, bursts of 1 the latency a packet meets on an idle queue.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "link/console/console_session.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace tovrick::link;
using Clock = std::chrono::steady_clock;

// Reads binary messages and notes how long each took from the send time stamped in it.
class Receiver {
public:
    explicit Receiver(beast::websocket::stream<tcp::socket>& ws, std::size_t stamp_at)
        : ws_(ws), stamp_at_(stamp_at), thread_([this] { run(); }) {}
    ~Receiver() { thread_.join(); }

    // Waits until `count` messages have come in since the start.
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return received_ >= count || ended_; });
    }
    std::vector<double> latencies_us() {
        const std::lock_guard lock(mutex_);
        return latencies_;
    }

private:
    void run() {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (!ec) {
            buffer.clear();
            ws_.read(buffer, ec);
            if (ec || buffer.size() < stamp_at_ + sizeof(Clock::rep)) break;
            Clock::rep sent = 0;
            std::memcpy(&sent, static_cast<const char*>(buffer.cdata().data()) + stamp_at_, sizeof sent);
            const auto now = Clock::now().time_since_epoch().count();
            const std::lock_guard lock(mutex_);
            latencies_.push_back(static_cast<double>(now - sent) / 1000.0);
            ++received_;
            changed_.notify_all();
        }
        const std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    beast::websocket::stream<tcp::socket>& ws_;
    std::size_t stamp_at_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t received_ = 0;
    bool ended_ = false;
    std::vector<double> latencies_;
    std::thread thread_;
};

std::vector<std::uint8_t> stamped(std::size_t size) {
    std::vector<std::uint8_t> packet(size);
    const auto now = Clock::now().time_since_epoch().count();
    std::memcpy(packet.data(), &now, sizeof now);
    return packet;
}

void report(benchmark::State& state, Receiver& receiver, std::size_t size) {
    auto l = receiver.latencies_us();
    std::sort(l.begin(), l.end());
    state.SetItemsProcessed(state.iterations() * state.range(1));
    state.SetBytesProcessed(state.iterations() * state.range(1) * static_cast<std::int64_t>(size));
    if (!l.empty()) {
        state.counters["p50_us"] = l[l.size() / 2];
        state.counters["p99_us"] = l[std::min(l.size() - 1, l.size() * 99 / 100)];
    }
}

// A connected pair with the console's stream settings: the server end on a strand, the
// client end accepted with no origin check.
struct Pair {
    asio::io_context io;
    asio::io_context client_io;
    beast::websocket::stream<tcp::socket> client{client_io};
    std::optional<ConsoleWebSocket> server;

    Pair() {
        tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        tcp::socket socket(asio::make_strand(io));
        client.next_layer().connect(acceptor.local_endpoint());
        acceptor.accept(socket);
        socket.set_option(tcp::no_delay(true));
        client.next_layer().set_option(tcp::no_delay(true));
        server.emplace(std::move(socket));
        configure_console_websocket(*server);
        std::thread accept([&] { server->accept(); });
        client.handshake("127.0.0.1", "/");
        accept.join();
    }
};

class IdleEngine final : public ConsoleEngine {
public:
    void handle_console_message(ConsoleContext&, std::string_view) override {}
    void ack_video_frame(std::uint32_t, std::uint8_t, std::uint32_t) override {}
    void push_mic_packet(std::uint32_t, std::span<const std::uint8_t>) override {}
};

void BM_ConsolePackets(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Pair pair;
    std::promise<ConsoleSink> sink_promise;
    auto executor = pair.server->get_executor();
    ConsoleEngineFactory make_engine = [&](ConsoleSink sink, ConsoleCallbacks) -> std::shared_ptr<ConsoleEngine> {
        sink_promise.set_value(sink);
        return std::make_shared<IdleEngine>();
    };
    asio::co_spawn(executor,
                   run_console_session(std::move(*pair.server), JsonText{}, std::move(make_engine),
                                       std::make_shared<ConsoleSessionStop>(),
                                       std::make_shared<SteadyClock>()),
                   asio::detached);
    std::thread io_thread([&] { pair.io.run(); });
    const SessionConsole console(sink_promise.get_future().get(), 3);
    {
        beast::flat_buffer first;
        pair.client.read(first);  // the server state
        Receiver receiver(pair.client, 4);
        std::size_t sent = 0;
        for (auto _ : state) {
            for (int i = 0; i < state.range(1); ++i) {
                if (!console.send_packet(stamped(size))) state.SkipWithError("the console queue refused a packet");
                ++sent;
            }
            receiver.wait_for(sent);
        }
        report(state, receiver, size);
        boost::system::error_code ignored;
        pair.client.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        pair.client.next_layer().close(ignored);
    }
    pair.io.stop();
    io_thread.join();
}

void BM_BareBeastPackets(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Pair pair;
    pair.server->binary(true);
    {
        Receiver receiver(pair.client, 0);
        std::size_t sent = 0;
        for (auto _ : state) {
            for (int i = 0; i < state.range(1); ++i) {
                const auto packet = stamped(size);
                pair.server->write(asio::buffer(packet));
                ++sent;
            }
            receiver.wait_for(sent);
        }
        report(state, receiver, size);
        beast::get_lowest_layer(*pair.server).close();
    }
}

void packet_cases(benchmark::internal::Benchmark* b) {
    for (const int size : {1200, 64 * 1024})
        for (const int burst : {1, 64}) b->Args({size, burst});
    b->UseRealTime();
}

BENCHMARK(BM_ConsolePackets)->Apply(packet_cases);
BENCHMARK(BM_BareBeastPackets)->Apply(packet_cases);

}  // namespace
