// Relayed throughput through a real tovrick-relay on loopback (a controller on WSS, its
// host on WSS or QUIC), in this process and as a process of its own, next to a plain TCP
// loopback copy of the same bytes and a copy through a trivial forwarding process, and
// the time a relayed 1000-byte datagram takes.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "control_frames.hpp"
#include "link/net/quic_attempt.hpp"
#include "relay/relay_server.hpp"
#include "relay_process.hpp"

namespace {

namespace asio = boost::asio;
using namespace tovrick;
using namespace tovrick::relay::testing;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kStreamBytes = 1 << 20;
constexpr std::size_t kLaneHeaderBytes = 9;

template <class T>
asio::awaitable<void> store(asio::awaitable<T> task, std::optional<T>* out) {
    T v = co_await std::move(task);
    out->emplace(std::move(v));
}

enum class Transport { wss, quic };

// Where the relay listens and the certificate it shows.
struct RelayAt {
    tcp::endpoint wss;
    udp::endpoint quic;
    link::Fingerprint fingerprint{};
};

RelayAt relay_at(const bench::RelayProcess& p) { return {p.wss, p.quic, p.fingerprint}; }

// The relay process runs on this many threads wherever a benchmark does not say.
constexpr unsigned kRelayThreads = 4;

// A registered host and a controller on WSS with one granted session, through a server
// of its own in this process or through a relay process.
struct RelayRig {
    asio::io_context ctx;
    std::shared_ptr<link::Clock> clock = std::make_shared<link::SteadyClock>();
    std::shared_ptr<relay::RelayServer> server;
    RelayAt at;
    std::shared_ptr<link::LinkConnection> host, controller;
    std::shared_ptr<link::quic::Endpoint> host_endpoint;
    std::optional<link::LinkSendStream> host_ctl, ctl_ctl;
    std::optional<link::LinkRecvStream> host_in, ctl_in;
    std::uint64_t session = 0;
    Bytes payload;

    template <class T>
    T await(asio::awaitable<T> task) {
        std::optional<T> out;
        asio::co_spawn(ctx, store(std::move(task), &out), asio::detached);
        while (!out) ctx.run_one();
        return std::move(*out);
    }

    Bytes next_message(link::LinkRecvStream& in) {
        std::array<std::uint8_t, 4> len{};
        (void)await(in.read_exact(len));
        Bytes body(static_cast<std::size_t>(len[0] | len[1] << 8 | len[2] << 16 | len[3] << 24));
        (void)await(in.read_exact(body));
        return body;
    }

    std::shared_ptr<link::LinkConnection> client(Transport transport, std::optional<link::LinkSendStream>& out,
                                                 std::optional<link::LinkRecvStream>& in) {
        const link::Fingerprint& fp = at.fingerprint;
        std::shared_ptr<link::LinkConnection> conn;
        if (transport == Transport::quic) {
            auto c = await(link::connect_quic_addr(at.quic, "tovrick", link::ServerCertMode::pinned(fp),
                                                   std::make_shared<link::CertObservation>()));
            host_endpoint = c.value().endpoint;
            conn = std::make_shared<link::LinkConnection>(c->connection);
        } else {
            link::WssTarget target{"tovrick", "127.0.0.1", link::ServerCertMode::pinned(fp),
                                   std::make_shared<link::CertObservation>(), clock};
            auto c = await(link::connect_wss(ctx.get_executor(), at.wss, target));
            conn = std::make_shared<link::LinkConnection>(c.value().relay);
        }
        auto first = await(conn->control_stream());
        out.emplace(std::move(first->first));
        in.emplace(std::move(first->second));
        return conn;
    }

    explicit RelayRig(Transport host_transport) {
        auto identity = link::make_self_signed_identity("tovrick");
        server = *relay::RelayServer::start(ctx.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, *identity);
        at = {server->wss_endpoint(), server->quic_endpoint(), *link::pem_fingerprint(identity->certificate)};
        open_session(host_transport);
    }
    RelayRig(Transport host_transport, RelayAt where) : at(where) { open_session(host_transport); }

    void open_session(Transport host_transport) {
        host = client(host_transport, host_ctl, host_in);
        controller = client(Transport::wss, ctl_ctl, ctl_in);
        (void)await(host_ctl->write_all(concat(hello(PeerRoleValue::host, "bench-host"), register_request())));
        (void)next_message(*host_in);
        const Bytes reg = next_message(*host_in);
        const auto code = std::get<proto::server_msg::Registered>(server_msg(reg)).code;
        (void)await(ctl_ctl->write_all(
            concat(hello(PeerRoleValue::controller, "bench-controller"), connect_request(1, code, {1}))));
        (void)next_message(*ctl_in);
        const Bytes result = next_message(*ctl_in);
        session = std::get<proto::server_msg::ConnectResult>(server_msg(result)).grant.value().session_id;
        (void)next_message(*host_in);  // Incoming
    }
    ~RelayRig() {
        host->close(0, "done");
        controller->close(0, "done");
        if (host_endpoint) host_endpoint->close();
        if (server) server->stop();
        ctx.run_for(std::chrono::milliseconds(100));
    }

    // Sends `bytes` on `streams` relayed lane streams at once and reads them all back.
    // The payload is built once, so the run measures the relay and not the bench.
    asio::awaitable<std::size_t> relay_streams(int streams, std::size_t bytes) {
        std::size_t done = 0;
        auto remaining = std::make_shared<int>(streams * 2);
        auto bell = std::make_shared<Doorbell>(ctx.get_executor());
        if (payload.size() != kLaneHeaderBytes + bytes) payload = concat(lane_header(session, 2), Bytes(bytes, 7));
        for (int i = 0; i < streams; ++i) {
            asio::co_spawn(ctx,
                [](RelayRig& rig, std::size_t, std::shared_ptr<int> left, DoorbellPtr b) -> asio::awaitable<void> {
                    auto out = co_await rig.host->open_stream(1);
                    (void)co_await out->write_all(rig.payload);
                    out->finish();
                    --*left;
                    b->ring();
                }(*this, bytes, remaining, bell),
                asio::detached);
            asio::co_spawn(ctx,
                [](RelayRig& rig, std::size_t* total, std::shared_ptr<int> left, DoorbellPtr b) -> asio::awaitable<void> {
                    auto in = co_await rig.controller->accept_stream();
                    std::vector<std::uint8_t> buf(65536);
                    while (true) {
                        auto r = co_await in->read_some(buf);
                        if (!r || *r == 0) break;
                        *total += *r;
                    }
                    --*left;
                    b->ring();
                }(*this, &done, remaining, bell),
                asio::detached);
        }
        while (*remaining > 0) co_await bell->wait();
        co_return done;
    }
};

void run_relayed(benchmark::State& state, RelayRig& rig, int streams, std::size_t bytes_each) {
    for (auto _ : state) benchmark::DoNotOptimize(rig.await(rig.relay_streams(streams, bytes_each)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * streams * static_cast<std::int64_t>(bytes_each));
}

void relayed(benchmark::State& state, Transport host, int streams, std::size_t bytes_each) {
    RelayRig rig(host);
    run_relayed(state, rig, streams, bytes_each);
}

void BM_RelayOneStream(benchmark::State& state, Transport host) { relayed(state, host, 1, kStreamBytes); }
void BM_RelaySixtyStreams(benchmark::State& state, Transport host) { relayed(state, host, 60, kStreamBytes / 16); }

void BM_RelayProcessOneStream(benchmark::State& state, Transport host) {
    bench::RelayProcess relay(kRelayThreads);
    RelayRig rig(host, relay_at(relay));
    run_relayed(state, rig, 1, kStreamBytes);
}

// One stream in each of range(0) sessions, each session's two ends on a thread of their
// own, through a relay process on range(1) threads.
void BM_RelayProcessSessions(benchmark::State& state) {
    bench::RelayProcess relay(static_cast<unsigned>(state.range(1)));
    std::vector<std::unique_ptr<RelayRig>> rigs;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        rigs.push_back(std::make_unique<RelayRig>(Transport::wss, relay_at(relay)));
    for (auto _ : state) {
        std::vector<std::thread> ends;
        for (auto& rig : rigs)
            ends.emplace_back([&r = *rig] { benchmark::DoNotOptimize(r.await(r.relay_streams(1, kStreamBytes))); });
        for (auto& t : ends) t.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) *
                            static_cast<std::int64_t>(kStreamBytes));
}

// Two connected loopback sockets: `a` writes, `b` reads, directly or through a forwarder.
void tcp_copy(benchmark::State& state, bool through_forwarder) {
    asio::io_context ctx;
    tcp::acceptor acceptor(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    std::optional<bench::ForwarderProcess> forwarder;
    if (through_forwarder) forwarder.emplace(acceptor.local_endpoint(), udp::endpoint{});
    tcp::socket a(ctx), b(ctx);
    a.connect(forwarder ? forwarder->tcp_at() : acceptor.local_endpoint());
    acceptor.accept(b);
    a.set_option(tcp::no_delay(true));
    std::vector<std::uint8_t> out(kStreamBytes, 7), in(kStreamBytes);
    for (auto _ : state) {
        asio::async_write(a, asio::buffer(out), [](auto, auto) {});
        asio::async_read(b, asio::buffer(in), [](auto, auto) {});
        ctx.run();
        ctx.restart();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kStreamBytes));
}

void BM_TcpLoopbackCopy(benchmark::State& state) { tcp_copy(state, false); }
void BM_TcpThroughForwarder(benchmark::State& state) { tcp_copy(state, true); }

// Median and 99th percentile of the one-way times, in microseconds.
void report_latency(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) return;
    std::ranges::sort(micros);
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_RelayDatagramRoundTrip(benchmark::State& state, Transport host) {
    RelayRig rig(host);
    Bytes datagram = concat(lane_header(rig.session, 0), Bytes(991, 3));
    for (auto _ : state) {
        (void)rig.host->send_datagram(datagram);
        benchmark::DoNotOptimize(rig.await(rig.controller->recv_datagram()));
    }
}

// Host to controller through a relay process on as many threads as the argument says;
// both ends live here, so one clock times it.
void BM_RelayProcessDatagramOneWay(benchmark::State& state, Transport host) {
    bench::RelayProcess relay(static_cast<unsigned>(state.range(0)));
    RelayRig rig(host, relay_at(relay));
    const Bytes datagram = concat(lane_header(rig.session, 0), Bytes(991, 3));
    std::vector<double> micros;
    for (auto _ : state) {
        const auto sent = std::chrono::steady_clock::now();
        (void)rig.host->send_datagram(datagram);
        benchmark::DoNotOptimize(rig.await(rig.controller->recv_datagram()));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    report_latency(state, std::move(micros));
}

void BM_DatagramThroughForwarder(benchmark::State& state) {
    asio::io_context ctx;
    udp::socket receiver(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    udp::socket sender(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::acceptor unused(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    bench::ForwarderProcess forwarder(unused.local_endpoint(), receiver.local_endpoint());
    const Bytes datagram(1000, 3);
    Bytes in(2048);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto sent = std::chrono::steady_clock::now();
        sender.send_to(asio::buffer(datagram), forwarder.udp_at());
        benchmark::DoNotOptimize(receiver.receive(asio::buffer(in)));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    report_latency(state, std::move(micros));
}

}  // namespace

BENCHMARK_CAPTURE(BM_RelayOneStream, wss_host, Transport::wss)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RelayOneStream, quic_host, Transport::quic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RelaySixtyStreams, wss_host, Transport::wss)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RelaySixtyStreams, quic_host, Transport::quic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RelayProcessOneStream, wss_host, Transport::wss)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RelayProcessOneStream, quic_host, Transport::quic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayProcessSessions)->Args({1, 1})->Args({1, 4})->Args({8, 4})->Args({8, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpLoopbackCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpThroughForwarder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RelayDatagramRoundTrip, wss_host, Transport::wss)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RelayDatagramRoundTrip, quic_host, Transport::quic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RelayProcessDatagramOneWay, wss_host, Transport::wss)
    ->Arg(1)
    ->Arg(kRelayThreads)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RelayProcessDatagramOneWay, quic_host, Transport::quic)
    ->Arg(1)
    ->Arg(kRelayThreads)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_DatagramThroughForwarder)->Unit(benchmark::kMicrosecond)->UseRealTime();
