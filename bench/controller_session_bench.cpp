// Video packets from the host engine's media writer through a real tovrick-relay on loopback
// to the console's output queue, where the console loop writes them to its WebSocket:
// the controller's merge, stream receiver and session reader in between. Reported: the
// packets and bytes per second, the latency the path adds (from handing one frame to
// the writer to the console taking its packet, frames sent one at a time so that no
// queue adds to it; p50 and p99 in microseconds),
// allocations per packet (the whole process: host, controller and relay) and the
// ratio of this path's throughput to the same frames read bare off their relayed lane
// streams, measured in the same run.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

#include "allocation_count.hpp"
#include "base/doorbell.hpp"
#include "link/controller/session_reader.hpp"
#include "link/host/session/path_state.hpp"
#include "link/media/le_bytes.hpp"
#include "link/media/media_header.hpp"
#include "engine_session.hpp"
#include "lane_reads.hpp"

namespace {

using namespace tovrick;
using namespace tovrick::link;
using namespace tovrick::link::e2e;
using Wall = std::chrono::steady_clock;

constexpr int kBatch = 64;
constexpr std::uint32_t kChannel = 7;

// One session of the host engine: its media writer fed one video frame at a time.
struct HostVideo {
    EngineSession session;

    explicit HostVideo(RelayWorld& world) : session(world) {}
    const FrameSender& frames() { return *session.link().video_frames[0]; }
    FrameStreamHistory& history() { return *session.link().histories[0]; }
    GreetedController& controller() { return *session.controller; }
};

struct SessionVideoRig {
    RelayWorld world;
    std::size_t payload;
    HostVideo full_host{world};  // read through the controller's session
    HostVideo bare_host{world};  // its lane streams read raw
    std::uint32_t next_seq = 0;
    std::vector<SharedBytes> batch;
    std::vector<Wall::time_point> fed;  // by sequence number in the batch

    std::shared_ptr<ConsoleQueue> console = std::make_shared<ConsoleQueue>(world.strand);
    DoorbellPtr console_bell = std::make_shared<Doorbell>(world.strand);
    std::optional<TaskSet> feeds;
    std::vector<double> latencies_us;

    SessionVideoRig(Transport transport, std::size_t size) : world(transport), payload(size) { start_controller(); }
    ~SessionVideoRig() { feeds.reset(); }

    // The controller's receive side of video stream 0, as the session runs it.
    void start_controller() {
        const boost::asio::any_io_executor ex = world.strand;
        feeds.emplace(ex);
        GreetedController& c = full_host.controller();
        auto clock = std::make_shared<link::SteadyClock>();
        auto merge = new_path_state(ex, clock, MergeLane{MergeLane::Kind::Video, 0}, opener_of(std::move(c.keys->video[0].opener)),
                                    std::move(c.set->video[0]), std::nullopt, *feeds);
        if (!merge) throw std::runtime_error(merge.error().text());
        auto stats = std::make_shared<SharedStats>(clock->now());
        auto from_host = spawn_receivers(ex, {std::move(*merge)}, stats, *feeds);
        ReaderContext r;
        r.sid = 1;
        r.console = SessionConsole(ConsoleSink(console), kChannel);
        r.handle = new_session_handle(ex, nullptr, [] { return std::uint64_t{0}; });
        r.stats = stats;
        r.clock = clock;
        feeds->spawn([](std::shared_ptr<FromHostChannel> channel, ReaderContext context) -> awaitable<void> {
            SessionReader reader(std::move(context));
            while (auto item = co_await channel->receive())
                if (auto end = reader.handle_from_host(std::move(*item))) throw std::runtime_error(end->text());
        }(std::move(from_host), std::move(r)));
        console->watch_frames(console_bell);
    }

    void build_batch() {
        batch.clear();
        for (int i = 0; i < kBatch; ++i) {
            MediaHeader header;
            header.kind = kMediaVideo;
            header.flags = kVideoKeyframe;
            header.seq = next_seq++;
            header.width = 1920;
            header.height = 1080;
            batch.push_back(std::make_shared<const Bytes>(build_length_frame(header.encode(), Bytes(payload, 7))));
        }
        fed.assign(kBatch, {});
    }

    awaitable<void> feed(HostVideo& host) {
        for (const auto& frame : batch) {
            co_await offer_frame(host.frames(), frame);
            co_await yield_to_writers();
        }
    }

    // `count` packets of the batch as the console loop takes them, acknowledged at once;
    // with `timed`, each one's latency.
    awaitable<void> console_takes(int count, bool timed) {
        const std::uint32_t first = next_seq - kBatch;
        for (int taken = 0; taken < count;) {
            while (auto frame = console->try_take()) {
                const auto now = Wall::now();
                const auto& bytes = *std::get<SharedBytes>(frame->payload);
                const std::uint32_t seq = static_cast<std::uint32_t>(get_le(bytes.data() + 4 + 4, 4));
                if (timed) latencies_us.push_back(std::chrono::duration<double, std::micro>(now - fed[seq - first]).count());
                console->release(frame->cost);
                full_host.history().release_through(seq);  // the console's acknowledgement
                ++taken;
            }
            if (taken < count) co_await console_bell->wait();
        }
    }

    // The latency the path adds, without queueing: one frame at a time.
    awaitable<void> one_by_one() {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            fed[i] = Wall::now();
            if (full_host.frames().try_send(batch[i]) != FrameOffer::queued)
                throw std::runtime_error("the frame channel refused");
            co_await console_takes(1, true);
        }
    }

    // The bare baseline: every stream of the batch read to its end, side by side, and
    // acknowledged in the order the streams end (their contents stay sealed).
    awaitable<void> bare_reads() {
        struct Reads {
            int left = kBatch;
            std::uint32_t next_ack = 0;
            DoorbellPtr bell;
            FrameStreamHistory* history = nullptr;
        };
        auto reads = std::make_shared<Reads>();
        reads->next_ack = next_seq - kBatch;
        reads->bell = std::make_shared<Doorbell>(world.strand);
        reads->history = &bare_host.history();
        for (int i = 0; i < kBatch; ++i) {
            auto lane = co_await bare_host.controller().set->video[0].receive();
            if (!lane) throw std::runtime_error("the video lane ended");
            boost::asio::co_spawn(world.strand, read_to_end(std::move(lane->stream), reads), boost::asio::detached);
        }
        while (reads->left > 0) co_await reads->bell->wait();
    }

    template <class Reads>
    static awaitable<void> read_to_end(LaneRecvPtr stream, std::shared_ptr<Reads> reads) {
        (void)co_await read_lane_to_end(std::move(stream));
        reads->history->release_through(reads->next_ack++);
        --reads->left;
        reads->bell->ring();
    }

    double percentile(double p) {
        if (latencies_us.empty()) return 0;
        auto at = latencies_us.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(latencies_us.size() - 1));
        std::nth_element(latencies_us.begin(), at, latencies_us.end());
        return *at;
    }
};

void session_video(benchmark::State& state, Transport transport) {
    using namespace boost::asio::experimental::awaitable_operators;
    SessionVideoRig rig(transport, static_cast<std::size_t>(state.range(0)));
    double full_s = 0;
    double bare_s = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        rig.build_batch();
        const auto allocated = bench::allocation_count();
        const auto start = Wall::now();
        rig.world.run([&]() -> awaitable<void> { co_await (rig.feed(rig.full_host) && rig.console_takes(kBatch, false)); });
        const double full = std::chrono::duration<double>(Wall::now() - start).count();
        allocations += bench::allocation_count() - allocated;
        full_s += full;
        state.SetIterationTime(full);

        rig.build_batch();
        const auto bare_start = Wall::now();
        rig.world.run([&]() -> awaitable<void> { co_await (rig.feed(rig.bare_host) && rig.bare_reads()); });
        bare_s += std::chrono::duration<double>(Wall::now() - bare_start).count();
    }
    rig.build_batch();
    rig.world.run([&]() -> awaitable<void> { co_await rig.one_by_one(); });
    const auto packets = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
    state.SetBytesProcessed(static_cast<std::int64_t>(packets * static_cast<double>(rig.batch.front()->size())));
    state.counters["p50_us"] = rig.percentile(0.50);
    state.counters["p99_us"] = rig.percentile(0.99);
    if (bench::allocations_counted()) state.counters["allocs_per_packet"] = static_cast<double>(allocations) / packets;
    state.counters["vs_bare"] = full_s > 0 ? bare_s / full_s : 0;
}

void BM_ControllerSessionVideoWss(benchmark::State& state) { session_video(state, Transport::WebSocket); }
void BM_ControllerSessionVideoQuic(benchmark::State& state) { session_video(state, Transport::Quic); }

}  // namespace

BENCHMARK(BM_ControllerSessionVideoWss)->Arg(16384)->Arg(262144)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControllerSessionVideoQuic)->Arg(16384)->Arg(262144)->UseManualTime()->Unit(benchmark::kMillisecond);
