#include "link/host/session/controller_streams.hpp"

#include <boost/asio/this_coro.hpp>


#include "base/doorbell.hpp"
#include "base/run_blocking.hpp"
#include "link/direct/direct_session_feed.hpp"
#include "link/host/session/controller_filter.hpp"
#include "link/host/session/host_send.hpp"
#include "link/host/session/late_input.hpp"
#include "link/lanes/task_set.hpp"
#include "link/session/receive_filter.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
namespace cm = proto::controller_msg;

using LaneRead = Result<std::optional<Bytes>>;

// One source's item waiting for the loop. Its pump reads the next item only once the
// loop has dealt with this one, so a lane is never read ahead of its handling.
template <class T>
struct SourceSlot {
    explicit SourceSlot(const asio::any_io_executor& executor) : resume(executor) {}
    std::optional<T> item;
    bool held = false;
    bool off = false;  // the source ended: nothing more comes
    Doorbell resume;
};

template <class T>
using SlotPtr = std::shared_ptr<SourceSlot<T>>;

template <class T>
asio::awaitable<void> hand_over(SourceSlot<T>& slot, Doorbell& loop, T item) {
    slot.item.emplace(std::move(item));
    slot.held = true;
    loop.ring();
    while (slot.held) co_await slot.resume.wait();
}

asio::awaitable<void> pump_lane(std::shared_ptr<ControllerLane> lane, SlotPtr<LaneRead> slot,
                                std::shared_ptr<Doorbell> loop) {
    for (;;) {
        LaneRead read = co_await lane->next_frame();
        const bool last = !read || !*read;
        co_await hand_over(*slot, *loop, std::move(read));
        if (last) co_return;
    }
}

template <class T>
asio::awaitable<void> pump_channel(std::shared_ptr<ChannelReceiver<T>> channel, SlotPtr<std::optional<T>> slot,
                                   std::shared_ptr<Doorbell> loop) {
    for (;;) {
        std::optional<T> item = co_await channel->receive();
        const bool last = !item;
        co_await hand_over(*slot, *loop, std::move(item));
        if (last) co_return;
    }
}

// What serving one source came to: whether it had an item, and the task's end if any.
struct Step {
    bool served = false;
    std::optional<Result<void>> end;
};

class ControllerStreams {
public:
    ControllerStreams(ReceiveContext context, const asio::any_io_executor& executor)
        : c_(std::move(context)),
          loop_(std::make_shared<Doorbell>(executor)),
          control_(std::make_shared<SourceSlot<LaneRead>>(executor)),
          bulk_(std::make_shared<SourceSlot<LaneRead>>(executor)),
          datagrams_(std::make_shared<SourceSlot<std::optional<ControlDatagram>>>(executor)),
          mic_(std::make_shared<SourceSlot<std::optional<Datagram>>>(executor)),
          pumps_(executor),
          late_(c_.session_id) {
        feedback_.session_id = c_.session_id;
        feedback_.input_clock = c_.input_clock.get();
        feedback_.liveness = c_.liveness.get();
        feedback_.feedback = [outlets = c_.outlets]() { return outlets->feedback.get().get(); };
        feedback_.histories = c_.histories;
        feedback_.echo = [echoes = c_.echoes](PathKind path, std::uint64_t t) {
            if (echoes) echoes->try_push(ProbeEcho{path, t});
        };
        feedback_.pong = c_.pong;
        mic_targets_.liveness = c_.liveness.get();
        mic_targets_.sink = [outlets = c_.outlets]() { return outlets->mic.get().get(); };
    }

    ~ControllerStreams() {
        // Dropped without a value when the loop ends before the confirmation.
        if (c_.confirmed) c_.confirmed->close();
        // The driver sees the end of the commands once it has taken what is queued.
        if (c_.commands) c_.commands->close();
    }

    asio::awaitable<Result<void>> run() {
        start(c_.control, control_);
        start(c_.bulk, bulk_);
        start(c_.control_datagrams, datagrams_);
        start(c_.mic_datagrams, mic_);
        for (;;) {
            bool served = false;
            const std::size_t first = c_.random->below(kSources);
            for (std::size_t k = 0; k < kSources; ++k) {
                Step step = co_await serve((first + k) % kSources);
                if (step.end) co_return std::move(*step.end);
                served = served || step.served;
            }
            if (!served) co_await loop_->wait();
        }
    }

private:
    static constexpr std::size_t kSources = 4;

    asio::awaitable<Step> serve(std::size_t source) {
        switch (source) {
            case 0: co_return co_await serve_lane(*control_, true);
            case 1: co_return co_await serve_lane(*bulk_, false);
            case 2:
                co_return serve_channel(*datagrams_, [this](const ControlDatagram& d) {
                    handle_control_datagram(d, *c_.control_key, feedback_, now());
                });
            default:
                co_return serve_channel(*mic_, [this](const Datagram& d) {
                    handle_mic_datagram(d, *c_.audio_key, mic_targets_, now());
                });
        }
    }

    void start(const std::shared_ptr<ControllerLane>& lane, const SlotPtr<LaneRead>& slot) {
        if (lane)
            pumps_.spawn(pump_lane(lane, slot, loop_));
        else
            slot->off = true;
    }
    template <class T>
    void start(const std::shared_ptr<ChannelReceiver<T>>& channel, const SlotPtr<std::optional<T>>& slot) {
        if (channel)
            pumps_.spawn(pump_channel(channel, slot, loop_));
        else
            slot->off = true;
    }

    template <class T>
    static std::optional<T> take(SourceSlot<T>& slot) {
        if (slot.off || !slot.item) return std::nullopt;
        std::optional<T> item = std::move(slot.item);
        slot.item.reset();
        return item;
    }
    template <class T>
    static void done(SourceSlot<T>& slot) {
        slot.held = false;
        slot.resume.ring();
    }

    SteadyTime now() const { return c_.clock->now(); }

    asio::awaitable<Step> serve_lane(SourceSlot<LaneRead>& slot, bool control) {
        auto read = take(slot);
        if (!read) co_return Step{};
        if (!*read) co_return Step{true, std::unexpected(std::move(read->error()))};
        if (!**read) {
            // The controller finished the lane: the control lane ends the task.
            if (control) co_return Step{true, Result<void>{}};
            slot.off = true;
            co_return Step{true, std::nullopt};
        }
        Bytes body = std::move(***read);
        Step step;
        if (control)
            step = co_await control_frame(body);
        else
            step = co_await bulk_frame(body);
        if (!step.end) done(slot);
        step.served = true;
        co_return step;
    }

    asio::awaitable<Step> control_frame(const Bytes& body) {
        if (!confirmed_) {
            auto confirmation = check_handshake_confirmation(body);
            if (!confirmation) co_return Step{true, std::unexpected(std::move(confirmation.error()))};
            c_.liveness->mark_heard(now());
            confirmed_ = true;
            if (c_.confirmed) c_.confirmed->try_push(std::monostate{});
            co_return Step{};
        }
        auto decoded = filter_session_message<proto::ControllerMsg>(body, FrameClass::Control);
        if (!decoded) co_return Step{true, std::unexpected(std::move(decoded.error()))};
        if (!*decoded) co_return Step{};
        c_.liveness->mark_heard(now());
        proto::ControllerMsg message = std::move(**decoded);
        if (auto* input = std::get_if<cm::Input>(&message)) {
            const bool late = c_.input_clock->check(input->t, now());
            input->events = late_.pass(std::move(input->events), late);
            if (input->events.empty()) co_return Step{};
        }
        if (std::holds_alternative<cm::Direct>(message)) {
            // Dropped when the direct-path task is gone.
            if (c_.direct) (void)feed_controller_direct(message, *c_.direct);
            co_return Step{};
        }
        const bool delivered = co_await forward(std::move(message));
        // The session driver stopped taking commands: the session is over.
        if (!delivered) co_return Step{true, Result<void>{}};
        co_return Step{};
    }

    asio::awaitable<Step> bulk_frame(const Bytes& body) {
        auto decoded = filter_session_message<proto::ControllerMsg>(body, FrameClass::Bulk);
        if (!decoded) co_return Step{true, std::unexpected(std::move(decoded.error()))};
        if (!*decoded) co_return Step{};
        c_.liveness->mark_heard(now());
        proto::ControllerMsg message = std::move(**decoded);
        if (auto* fs = std::get_if<cm::Fs>(&message)) {
            if (fs->request) co_await serve_fs(std::move(*fs->request));
            co_return Step{};
        }
        const bool delivered = co_await forward(std::move(message));
        if (!delivered) bulk_->off = true;
        co_return Step{};
    }

    // Through the file dispatch and the filter to the driver; false once the driver is gone.
    asio::awaitable<bool> forward(proto::ControllerMsg message) {
        FileDispatch dispatched = dispatch_file_msg(std::move(message), c_.files.get());
        std::optional<SessionCommand> command = std::move(dispatched.command);
        if (dispatched.passed) command = filter_controller_msg(std::move(*dispatched.passed));
        if (!command) co_return true;
        co_return co_await c_.commands->push(std::move(*command));
    }

    // One request at a time: the bulk lane is read again only once it has been answered.
    asio::awaitable<void> serve_fs(proto::FsRequest request) {
        if (!c_.fs || c_.fs->denies_access()) co_return;
        auto work = [fs = c_.fs, request = std::move(request)]() mutable { return fs->run_fs_manager(std::move(request)); };
        std::vector<proto::FsResponse> responses = co_await run_blocking(c_.blocking, std::move(work));
        if (!c_.queue) co_return;
        for (auto& response : responses) {
            const proto::HostMsg answer{proto::host_msg::Fs{std::move(response)}};
            if (!send_host_msg(*c_.queue, answer)) co_return;
        }
    }

    // A closed channel only switches its source off.
    template <class T, class Handle>
    static Step serve_channel(SourceSlot<std::optional<T>>& slot, Handle handle) {
        auto item = take(slot);
        if (!item) return Step{};
        if (!*item) {
            slot.off = true;
            return Step{true, std::nullopt};
        }
        handle(**item);
        done(slot);
        return Step{true, std::nullopt};
    }

    ReceiveContext c_;
    std::shared_ptr<Doorbell> loop_;
    SlotPtr<LaneRead> control_;
    SlotPtr<LaneRead> bulk_;
    SlotPtr<std::optional<ControlDatagram>> datagrams_;
    SlotPtr<std::optional<Datagram>> mic_;
    TaskSet pumps_;
    LateInput late_;
    FeedbackTargets feedback_;
    MicTargets mic_targets_;
    bool confirmed_ = false;
};

class MergedControllerLane final : public ControllerLane {
public:
    explicit MergedControllerLane(std::shared_ptr<PathMerge> merge) : merge_(std::move(merge)) {}

    asio::awaitable<Result<std::optional<Bytes>>> next_frame() override {
        for (;;) {
            auto item = co_await merge_->merge_paths();
            if (!item) co_return std::unexpected(std::move(item.error()));
            if (!*item) co_return std::optional<Bytes>{};
            if (auto* delivered = std::get_if<Delivered>(&**item)) co_return std::move(delivered->plaintext);
        }
    }

private:
    std::shared_ptr<PathMerge> merge_;
};

}  // namespace

std::shared_ptr<ControllerLane> merged_controller_lane(std::shared_ptr<PathMerge> merge) {
    return std::make_shared<MergedControllerLane>(std::move(merge));
}

asio::awaitable<Result<void>> run_controller_streams(ReceiveContext context) {
    const auto executor = co_await asio::this_coro::executor;
    ControllerStreams streams(std::move(context), executor);
    co_return co_await streams.run();
}

}  // namespace tovrick::link
