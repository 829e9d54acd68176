// Sealed control datagrams (acknowledgements) through the host's receive loop: datagrams
// per second, next to the same datagrams handled directly, without the loop's sources.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/host/session/controller_streams.hpp"
#include "link/lanes/task_set.hpp"
#include "proto/datagram.hpp"

namespace tl = tovrick::link;
namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kSession = 99;
constexpr int kBatch = 1000;

tl::Key32 key() {
    tl::Key32 k;
    k.bytes.fill(0x3c);
    return k;
}

struct CountingFeedback final : tl::MediaFeedback {
    std::uint64_t acks = 0;
    void ack(std::uint8_t, std::uint32_t, std::uint64_t) override { ++acks; }
    bool lost(std::uint8_t, std::uint32_t) override { return false; }
    void report(std::uint8_t, std::uint32_t, std::uint32_t) override {}
    void reset_flow_windows(bool) override {}
};

// A lane that never delivers: the loop lives on its datagrams alone.
class SilentLane final : public tl::ControllerLane {
public:
    explicit SilentLane(const asio::any_io_executor& executor) : never_(executor) {}
    asio::awaitable<tovrick::Result<std::optional<tl::Bytes>>> next_frame() override {
        co_await never_.ready();
        co_return std::optional<tl::Bytes>{};
    }

private:
    tovrick::UnboundedQueue<int> never_;
};

struct Sealed {
    tl::SecureSealer sealer{std::make_shared<tl::Sealer>(key())};
    std::uint32_t seq = 0;
    std::vector<tl::ControlDatagram> batch() {
        std::vector<tl::ControlDatagram> out;
        out.reserve(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            const tovrick::proto::ControllerDatagram ack{tovrick::proto::controller_datagram::Ack{++seq, 1000, 0}};
            out.push_back(tl::ControlDatagram{*tovrick::proto::build_controller_datagram(kSession, ack, sealer), false});
        }
        return out;
    }
};

void BM_ReceiveLoopAcks(benchmark::State& state) {
    asio::io_context io;
    auto datagrams = std::make_shared<tovrick::UnboundedQueue<tl::ControlDatagram>>(io.get_executor());
    auto feedback = std::make_shared<CountingFeedback>();
    tl::ReceiveContext c;
    c.session_id = kSession;
    c.control = std::make_shared<SilentLane>(io.get_executor());
    c.control_datagrams = std::make_shared<tl::ChannelReceiver<tl::ControlDatagram>>(datagrams);
    c.control_key = std::make_shared<tl::SecureOpener>(std::make_shared<tl::Opener>(key(), tl::ReplayMode::Window));
    c.commands = std::make_shared<tl::SessionCommands>(io.get_executor(), tl::kSessionCommandPlaces);
    c.input_clock = std::make_shared<tl::SharedInputClock>(std::chrono::steady_clock::now());
    c.liveness = std::make_shared<tl::ControllerLiveness>(std::chrono::steady_clock::now());
    c.outlets = std::make_shared<tl::ReceiveOutlets>();
    (void)c.outlets->feedback.fill(feedback);
    c.clock = std::make_shared<tl::SteadyClock>();
    auto loop = tl::spawn_task(io.get_executor(), [](tl::ReceiveContext context) -> asio::awaitable<void> {
        (void)co_await tl::run_controller_streams(std::move(context));
    }(std::move(c)));
    Sealed sealed;
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = sealed.batch();
        const std::uint64_t target = feedback->acks + kBatch;
        state.ResumeTiming();
        for (auto& d : batch) datagrams->try_push(std::move(d));
        while (feedback->acks < target) io.run_one();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    loop.abort();
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
}
BENCHMARK(BM_ReceiveLoopAcks)->Unit(benchmark::kMicrosecond);

// The same datagrams opened, decoded and fed straight to the feedback.
void BM_DirectAckHandling(benchmark::State& state) {
    tl::SecureOpener opener(std::make_shared<tl::Opener>(key(), tl::ReplayMode::Window));
    tl::SharedInputClock clock(std::chrono::steady_clock::now());
    tl::ControllerLiveness liveness(std::chrono::steady_clock::now());
    CountingFeedback feedback;
    tl::FeedbackTargets targets;
    targets.session_id = kSession;
    targets.input_clock = &clock;
    targets.liveness = &liveness;
    targets.feedback = [&]() -> tl::MediaFeedback* { return &feedback; };
    Sealed sealed;
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = sealed.batch();
        state.ResumeTiming();
        const auto now = std::chrono::steady_clock::now();
        for (const auto& d : batch) tl::handle_control_datagram(d, opener, targets, now);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DirectAckHandling)->Unit(benchmark::kMicrosecond);

}  // namespace
