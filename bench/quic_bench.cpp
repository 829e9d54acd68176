// QUIC endpoint over loopback, each figure next to a plain TCP loopback copy of the same
// bytes in the same run: the ratio is what counts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "link/quic/endpoint.hpp"
#include "link/trust/cert_generator.hpp"
#include "link/trust/quic_client_config.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using asio::ip::udp;
using namespace tovrick;
using namespace tovrick::link;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

template <class F>
void run(asio::io_context& io, const asio::any_io_executor& ex, F body) {
    bool done = false;
    asio::co_spawn(ex, std::move(body), [&](std::exception_ptr) {
        done = true;
        io.stop();
    });
    while (!done) {
        if (io.stopped()) io.restart();
        io.run_for(std::chrono::milliseconds(10));
    }
}

// A server and a client endpoint on 127.0.0.1 with the server link's transport. The
// client's context runs on the benchmark's thread; the server's on the same one, or on a
// thread of its own. Server-side work is spawned on the server's strand either way.
struct Loopback {
    explicit Loopback(bool server_thread = false) : server_io(server_thread ? own_server_io : io) {
        auto transport = server_link_transport();
        transport.max_concurrent_uni_streams = 1024;
        server->set_server_config(std::make_shared<quic::ServerConfig>(
            quic::ServerConfig{*quic::ServerTls::create(cert.key, kServerAlpn, false), transport, {}}));
        if (server_thread) thread = std::thread([this] { own_server_io.run(); });
    }
    ~Loopback() {
        server->close();
        client->close();
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
        own_server_io.stop();
        if (thread.joinable()) thread.join();
    }

    asio::io_context io;
    asio::io_context own_server_io;
    asio::io_context& server_io;
    // Keeps the server's own thread running between transfers.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(own_server_io);
    std::thread thread;
    GeneratedCert cert = *generate_certificate({});
    std::shared_ptr<quic::Endpoint> server = endpoint(server_io);
    std::shared_ptr<quic::Endpoint> client = endpoint(io);
    std::shared_ptr<quic::ClientConfig> client_config =
        *quic_client_config(ServerCertMode::pinned(cert.fingerprint), std::make_shared<CertObservation>());

    static std::shared_ptr<quic::Endpoint> endpoint(asio::io_context& ctx) {
        udp::socket sock(ctx, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        sock.set_option(asio::socket_base::receive_buffer_size(8 << 20));
        sock.set_option(asio::socket_base::send_buffer_size(8 << 20));
        return *quic::Endpoint::create(ctx.get_executor(), std::make_shared<quic::PunchSocket>(std::move(sock)));
    }
    struct Pair {
        std::shared_ptr<quic::Connection> client, server;
    };
    awaitable<std::shared_ptr<quic::Connection>> accept_one() {
        auto in = co_await server->accept();
        auto server_side = *in->accept();
        (void)co_await server_side->handshake();
        co_return server_side;
    }
    // Both sides of one handshaken connection.
    awaitable<Pair> connect() {
        auto conn = *client->connect(server->local_endpoint(), "tovrick", client_config);
        auto server_side = co_await asio::co_spawn(server->executor(), accept_one(), asio::use_awaitable);
        (void)co_await conn->handshake();
        co_return Pair{conn, server_side};
    }
    Pair connect_now() {
        Pair p;
        run(io, client->executor(), [&]() -> awaitable<void> { p = co_await connect(); });
        return p;
    }
    // Runs `work` on the server's strand and waits for it.
    template <class F>
    awaitable<void> on_server(F work) {
        co_await asio::co_spawn(server->executor(), std::move(work), asio::use_awaitable);
    }
};

awaitable<std::size_t> drain(quic::RecvStream s) {
    std::vector<std::uint8_t> buf(1 << 20);
    std::size_t total = 0;
    for (;;) {
        auto n = co_await s.read_some(buf);
        if (!n || *n == 0) co_return total;
        total += *n;
    }
}

constexpr std::size_t kChunk = 1 << 20;

// `size` bytes as the owned chunks a stream takes, built before any clock starts.
std::vector<std::vector<std::uint8_t>> chunks_of(std::size_t size) {
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t at = 0; at < size; at += kChunk) chunks.emplace_back(std::min(kChunk, size - at), 0x5a);
    return chunks;
}

awaitable<void> send_chunks(std::shared_ptr<quic::Connection> conn, std::vector<std::vector<std::uint8_t>> chunks,
                            std::int32_t prio) {
    auto s = co_await conn->open_uni(prio);
    if (!s) co_return;
    for (auto& chunk : chunks) (void)co_await s->write_chunk(std::move(chunk));
    (void)s->finish();
}

awaitable<void> send_stream(std::shared_ptr<quic::Connection> conn, std::size_t size, std::int32_t prio) {
    auto chunks = chunks_of(size);
    co_await send_chunks(std::move(conn), std::move(chunks), prio);
}

// The same bytes through one TCP loopback connection, one write per entry.
double tcp_copy_seconds(const std::vector<std::size_t>& writes) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    std::size_t total = 0;
    for (auto w : writes) total += w;
    std::vector<std::uint8_t> out(*std::max_element(writes.begin(), writes.end())), in(1 << 20);
    auto start = Clock::now();
    auto writer = [&]() -> awaitable<void> {
        for (auto w : writes) co_await asio::async_write(client, asio::buffer(out.data(), w), asio::use_awaitable);
    };
    auto reader = [&]() -> awaitable<void> {
        for (std::size_t got = 0; got < total;)
            got += co_await server.async_read_some(asio::buffer(in), asio::use_awaitable);
    };
    run(io, io.get_executor(), [&]() -> awaitable<void> { co_await (writer() && reader()); });
    return seconds_since(start);
}

void report(benchmark::State& state, double quic_s, double tcp_s, double bytes) {
    state.counters["quic_MBps"] = bytes / quic_s / 1e6;
    state.counters["tcp_MBps"] = bytes / tcp_s / 1e6;
    state.counters["quic_vs_tcp"] = tcp_s / quic_s;
}

// One bulk stream of the payload's bytes; the server on a thread of its own when asked.
void bulk(benchmark::State& state, const std::vector<std::uint8_t>& payload, bool server_thread) {
    Loopback lb(server_thread);
    auto pair = lb.connect_now();
    double quic_s = 0, tcp_s = 0;
    for (auto _ : state) {
        std::vector<std::vector<std::uint8_t>> chunks;
        for (std::size_t at = 0; at < payload.size(); at += kChunk)
            chunks.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                                payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), at + kChunk)));
        auto start = Clock::now();
        run(lb.io, lb.client->executor(), [&]() -> awaitable<void> {
            auto receive = [&]() -> awaitable<void> {
                auto s = co_await pair.server->accept_uni();
                if (s) (void)co_await drain(std::move(*s));
            };
            auto sending = send_chunks(pair.client, std::move(chunks), 1);
            auto receiving = lb.on_server(receive);
            co_await (std::move(sending) && std::move(receiving));
        });
        double q = seconds_since(start);
        state.SetIterationTime(q);
        quic_s += q;
        std::vector<std::size_t> writes(payload.size() / kChunk, kChunk);
        if (payload.size() % kChunk) writes.push_back(payload.size() % kChunk);
        tcp_s += tcp_copy_seconds(writes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    report(state, quic_s, tcp_s, static_cast<double>(state.iterations() * payload.size()));
}

// One bulk stream of range(0) MiB; range(1) is the number of threads.
void BM_BulkStream(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)) << 20, 0x5a);
    bulk(state, payload, state.range(1) == 2);
}
BENCHMARK(BM_BulkStream)
    ->ArgNames({"MiB", "threads"})
    ->Args({256, 1})
    ->Args({256, 2})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same with the bytes of the file that TOVRICK_BENCH_FILE names, for comparisons with
// other programs moving that file.
std::vector<std::uint8_t> bench_file() {
    const char* path = std::getenv("TOVRICK_BENCH_FILE");
    if (!path) return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[maybe_unused]] const bool file_benchmarks_registered = [] {
    if (!std::getenv("TOVRICK_BENCH_FILE")) return false;
    for (int threads : {1, 2}) {
        benchmark::RegisterBenchmark(
            ("BM_BulkFile/threads:" + std::to_string(threads)).c_str(),
            [threads](benchmark::State& state) {
                static const auto payload = bench_file();
                if (payload.empty()) return state.SkipWithError("TOVRICK_BENCH_FILE is empty or unreadable");
                bulk(state, payload, threads == 2);
            })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

// 60 video-like frames a round, each on a stream of its own, 100 KiB to 2 MiB; reports
// the mean time from open to last byte.
void BM_VideoStreams(benchmark::State& state) {
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 60; ++i) sizes.push_back(100 * 1024 + (static_cast<std::size_t>(i) * 7919 * 1024) % (1948 * 1024));
    std::size_t round_bytes = 0;
    for (auto s : sizes) round_bytes += s;
    Loopback lb;
    auto pair = lb.connect_now();
    double quic_s = 0, tcp_s = 0, open_to_last = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        run(lb.io, lb.client->executor(), [&]() -> awaitable<void> {
            auto send = [&]() -> awaitable<void> {
                for (auto size : sizes) co_await send_stream(pair.client, size, 1);
            };
            auto receive = [&]() -> awaitable<void> {
                for (std::size_t i = 0; i < sizes.size(); ++i) {
                    auto opened = Clock::now();
                    auto s = co_await pair.server->accept_uni();
                    if (s) (void)co_await drain(std::move(*s));
                    open_to_last += seconds_since(opened);
                    ++frames;
                }
            };
            co_await (send() && receive());
        });
        double q = seconds_since(start);
        state.SetIterationTime(q);
        quic_s += q;
        tcp_s += tcp_copy_seconds(sizes);
    }
    report(state, quic_s, tcp_s, static_cast<double>(state.iterations() * round_bytes));
    state.counters["frames_per_s"] = static_cast<double>(frames) / quic_s;
    state.counters["open_to_last_ms"] = open_to_last / static_cast<double>(frames) * 1e3;
}
BENCHMARK(BM_VideoStreams)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1000-byte datagrams sent as fast as the send buffer takes them; counts what arrives.
void BM_Datagrams(benchmark::State& state) {
    Loopback lb;
    auto pair = lb.connect_now();
    std::size_t received = 0;
    double total_s = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        run(lb.io, lb.client->executor(), [&]() -> awaitable<void> {
            auto send = [&]() -> awaitable<void> {
                asio::steady_timer t(co_await asio::this_coro::executor);
                for (int i = 0; i < 10000; ++i) {
                    while (pair.client->datagram_send_room() < 1000) {
                        t.expires_after(std::chrono::microseconds(50));
                        co_await t.async_wait(asio::use_awaitable);
                    }
                    (void)pair.client->send_datagram(std::vector<std::uint8_t>(1000, 1));
                }
                (void)pair.client->send_datagram(std::vector<std::uint8_t>(1, 0));  // end marker
            };
            auto receive = [&]() -> awaitable<void> {
                for (;;) {
                    auto d = co_await pair.server->recv_datagram();
                    if (!d || d->size() == 1) co_return;
                    ++received;
                }
            };
            co_await (send() && receive());
        });
        double q = seconds_since(start);
        state.SetIterationTime(q);
        total_s += q;
    }
    state.counters["datagrams_per_s"] = static_cast<double>(received) / total_s;
    state.counters["delivered"] = static_cast<double>(received) / static_cast<double>(state.iterations() * 10000);
}
BENCHMARK(BM_Datagrams)->UseManualTime()->Unit(benchmark::kMillisecond);

// A full handshake to a loopback server.
void BM_Handshake(benchmark::State& state) {
    Loopback lb;
    for (auto _ : state) {
        auto start = Clock::now();
        auto pair = lb.connect_now();
        state.SetIterationTime(seconds_since(start));
        run(lb.io, lb.client->executor(), [&]() -> awaitable<void> {
            pair.client->close(0, "");
            (void)co_await pair.server->closed();
        });
    }
}
BENCHMARK(BM_Handshake)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
