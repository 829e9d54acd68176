#include "link/controller/session_supervisor.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

#include "base/trace.hpp"
#include "base/unbounded_queue.hpp"
#include "link/controller/clipboard_commands.hpp"
#include "link/lanes/task_set.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
namespace cd = proto::controller_datagram;
constexpr std::string_view kTarget = "tovrick_link::controller";

// How an ending activity ended: none is a clean end (`sessionEnded`).
using Outcome = std::optional<Problem>;
using Outcomes = UnboundedQueue<Outcome>;

// The activities share this; each runs as a task of the session's set on its strand.
struct Session {
    SessionInputs in;
    std::shared_ptr<Outcomes> outcomes;

    const ReaderContext& r() const { return in.reader; }
    Clock& clock() const { return *in.reader.clock; }
    void end(Outcome outcome) const { (void)outcomes->try_push(std::move(outcome)); }
    bool direct() const { return r().paths && r().paths->current_direct_path() != nullptr; }

    void send(const proto::ControllerDatagram& datagram) const {
        if (r().sealing && r().paths) send_control_datagram(*r().sealing, *r().paths, datagram);
    }
    void send_acks(const std::vector<AckDatagram>& acks) const {
        for (const auto& ack : acks) send(proto::ControllerDatagram{ack});
    }
    // The stats event; false once the console is gone.
    bool send_stats(std::optional<Clock::time_point>* window) const {
        const auto now = clock().now();
        std::optional<event::Stats> stats;
        bool silent = false;
        r().stats->with([&](SessionStats& s) {
            if (now - s.last_heard > kHostSilenceLimit) {
                silent = true;
                return;
            }
            if (window) compute_window(s, *window, now);
            stats = stats_event(s, direct());
        });
        if (silent) {
            end(Problem::of(ProblemKind::HostUnresponsive));
            return false;
        }
        if (!r().console.send_event(std::move(*stats))) {
            end(Problem::failed("the console was closed"));
            return false;
        }
        return true;
    }
};

asio::awaitable<void> reader_activity(std::shared_ptr<Session> s, ReaderSources sources) {
    auto problem = co_await run_session_reader(s->in.reader, std::move(sources));
    s->end(std::move(problem));
}

asio::awaitable<void> heartbeat(std::shared_ptr<Session> s) {
    std::optional<Clock::time_point> window;
    for (auto tick = s->clock().now();; tick += kHeartbeat) {
        co_await s->clock().sleep_until(tick);
        if (!s->send_stats(&window)) co_return;
        s->send(proto::ControllerDatagram{cd::Ping{s->r().micros()}});
        s->send_acks(current_acks(*s->r().handle.acks));
    }
}

// A direct path that comes or goes is shown at once, without a new window.
asio::awaitable<void> path_changes(std::shared_ptr<Session> s) {
    if (!s->r().paths) co_return;
    auto& direct = s->r().paths->direct();
    for (std::uint64_t seen = direct.version();;) {
        seen = (co_await direct.changed(seen)).second;
        if (!s->send_stats(nullptr)) co_return;
    }
}

asio::awaitable<void> ack_resends(std::shared_ptr<Session> s) {
    AckTracker& acks = *s->r().handle.acks;
    for (;;) {
        if (!resends_pending(acks)) {
            co_await acks.bell()->wait();
            continue;
        }
        co_await s->clock().sleep_for(kAckResendGap);
        s->send_acks(take_due_resends(acks, s->clock().now()));
    }
}

asio::awaitable<void> video_reports(std::shared_ptr<Session> s) {
    for (auto tick = s->clock().now();; tick += kReportInterval) {
        co_await s->clock().sleep_until(tick);
        for (std::uint8_t stream = 0; stream < kVideoStreams; ++stream) {
            const auto& counts = s->in.report_counts[stream];
            if (!counts) continue;
            const auto [frames, stalled] = counts->take();
            if (frames == 0) continue;
            s->r().stats->with([&](SessionStats& st) { add_report(st, frames, stalled); });
            s->send(proto::ControllerDatagram{cd::Report{proto::VideoReport{frames, stalled}, stream}});
        }
    }
}

// The files' details on a thread of their own; a session that ends meanwhile leaves the
// worker to finish and drops what it found.
asio::awaitable<std::vector<LocalFile>> gather_in_worker(clipboard_content::Files files) {
    using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, std::vector<LocalFile>)>;
    auto done = std::make_shared<Done>(co_await asio::this_coro::executor, 1);
    std::thread([done, files = std::move(files)] {
        (void)done->try_send(boost::system::error_code{}, gather_local_files(files));
    }).detach();
    auto [ec, found] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::vector<LocalFile>{};
    co_return std::move(found);
}

asio::awaitable<void> local_clipboard(std::shared_ptr<Session> s) {
    const auto& clipboard = s->r().clipboard;
    const auto& handle = s->r().handle;
    for (auto tick = s->clock().now();; tick += kClipboardPoll) {
        co_await s->clock().sleep_until(tick);
        auto change = clipboard->poll_clipboard();
        if (!change || !handle.clipboard_sync || !handle.clipboard_sync->load()) continue;
        if (auto* text = std::get_if<clipboard_content::Text>(&*change)) {
            if (handle.files) handle.files->pending_offer().set(std::nullopt);
            send_clipboard_text(*handle.bulk, std::move(text->text));
            continue;
        }
        if (!handle.files) continue;
        if (auto* payload = std::get_if<clipboard_content::Payload>(&*change)) {
            if (payload->bytes.empty() || payload->bytes.size() > kLocalPayloadMax) continue;
            handle.files->offer_local_files(std::move(*payload));
            continue;
        }
        auto paths = std::get<clipboard_content::Files>(std::move(*change));
        auto files = co_await gather_in_worker(std::move(paths));
        if (!files.empty()) handle.files->offer_local_files(std::move(files));
        tick = s->clock().now();  // the next look comes a full period after the worker
    }
}

asio::awaitable<void> file_errors(std::shared_ptr<Session> s, std::shared_ptr<FileServiceErrors> errors) {
    for (;;) {
        auto error = co_await errors->receive();
        if (!error) co_return;
        (void)s->r().console.send_event(event::FileError{std::move(error->name), error->error});
    }
}

asio::awaitable<void> mic_uplink(std::shared_ptr<Session> s) {
    AudioHistory history;
    const std::uint32_t sid = s->r().sid;
    for (;;) {
        auto packet = co_await s->r().handle.mic->receive();
        if (!packet) co_return;
        auto body = bundle_audio_datagram(history, std::move(*packet));
        if (!body) continue;
        Bytes datagram(proto::kDatagramHeaderSize);
        for (std::size_t i = 0; i < 8; ++i) datagram[i] = static_cast<std::uint8_t>(s->in.session_id >> (8 * i));
        datagram[8] = proto::kAudioDatagramKind;
        datagram.insert(datagram.end(), body->begin(), body->end());
        if (auto sealed = s->in.audio_sealer->seal_in_place(datagram, proto::kDatagramHeaderSize); !sealed) {
            trace::debug(kTarget, "can't seal a microphone packet: " + sealed.error().text(), {{"sid", sid}});
            continue;
        }
        const auto& paths = s->r().paths;
        auto path = paths->current_direct_path();
        if (!path) path = paths->server();
        if (!path) continue;
        if (auto sent = path->send_datagram(std::make_shared<const Bytes>(std::move(datagram))); !sent)
            trace::debug(kTarget, "dropped a microphone packet: " + sent.error().text(), {{"sid", sid}});
    }
}

asio::awaitable<void> gamepad_refresh(std::shared_ptr<Session> s) {
    for (auto tick = s->clock().now();; tick += kGamepadRefresh) {
        co_await s->clock().sleep_until(tick);
        refresh_held_gamepads(*s->r().handle.commands);
    }
}

asio::awaitable<Result<void>> write_frame(SessionLaneOut& out, const SharedFrame& frame, Clock& clock,
                                          SessionPaths* mirror) {
    auto sealed = out.sealer->seal_frame(*frame);
    if (!sealed) co_return std::unexpected(sealed.error());
    if (mirror && mirror->mirroring()) mirror->mirror_frame(std::make_shared<const Bytes>(*sealed));
    co_return co_await watch_session_writer(*out.lane, std::move(*sealed), clock);
}

asio::awaitable<void> control_writer(std::shared_ptr<Session> s) {
    CommandQueue& queue = *s->r().handle.commands;
    // However the writer ends, later pushes learn at once that nobody writes any more.
    struct Close {
        CommandQueue& q;
        ~Close() { close_session_queue(q); }
    } close{queue};
    for (;;) {
        auto frame = co_await queue.take();
        if (!frame) {
            if (auto finished = co_await s->in.control.lane->finish(); !finished)
                co_return s->end(to_controller_error(finished.error()));
            if (queue.overflowed()) co_return s->end(Problem::failed("controller command queue overflow"));
            co_return s->end(std::nullopt);
        }
        auto written = co_await write_frame(s->in.control, *frame, *s->in.writer_clock, s->r().paths.get());
        if (!written) co_return s->end(to_controller_error(written.error()));
    }
}

asio::awaitable<void> bulk_writer(std::shared_ptr<Session> s) {
    BulkLane& bulk = *s->r().handle.bulk;
    for (;;) {
        auto frame = co_await bulk.receive();
        if (!frame) {
            auto finished = co_await s->in.bulk.lane->finish();
            if (!finished) s->end(to_controller_error(finished.error()));
            co_return;
        }
        auto written = co_await write_frame(s->in.bulk, *frame, *s->in.writer_clock, nullptr);
        if (!written) co_return s->end(to_controller_error(written.error()));
    }
}

void start_activities(const std::shared_ptr<Session>& s, TaskSet& tasks, ReaderSources sources,
                      std::shared_ptr<FileServiceErrors> errors) {
    tasks.spawn(reader_activity(s, std::move(sources)));
    tasks.spawn(heartbeat(s));
    tasks.spawn(path_changes(s));
    tasks.spawn(ack_resends(s));
    tasks.spawn(video_reports(s));
    if (s->r().clipboard) tasks.spawn(local_clipboard(s));
    if (s->in.direct_task) tasks.spawn(std::move(*s->in.direct_task));
    if (s->in.audio_sealer && s->r().paths) tasks.spawn(mic_uplink(s));
    if (errors) tasks.spawn(file_errors(s, std::move(errors)));
    tasks.spawn(gamepad_refresh(s));
    tasks.spawn(control_writer(s));
    tasks.spawn(bulk_writer(s));
}

void tell_console(const Session& s, Problem reason) {
    const bool retry = reason.retry();
    trace::info(kTarget, "session ended: " + reason.text(), {{"sid", s.r().sid}, {"retry", retry}});
    if (!s.r().console.send_event(event::Closed{std::move(reason), retry}))
        trace::warn(kTarget, "couldn't tell the console that the session ended", {{"sid", s.r().sid}});
}

}  // namespace

asio::awaitable<void> run_session(SessionInputs inputs) {
    const auto executor = co_await asio::this_coro::executor;
    // Aborted or not, the queue closes, the direct path's offers end and the file
    // service stops with its task; the registration goes with `keep`, last.
    struct Release {
        std::shared_ptr<CommandQueue> commands;
        std::shared_ptr<DirectOffers> direct_offers;
        std::shared_ptr<FileService> files;
        std::optional<TaskHandle> file_task;
        std::shared_ptr<void> keep;
        ~Release() {
            if (commands) close_session_queue(*commands);
            if (direct_offers) direct_offers->close();
            if (files) files->close();
            if (file_task) file_task->abort();
        }
    } release{inputs.reader.handle.commands, inputs.reader.direct_offers, inputs.reader.handle.files,
              std::move(inputs.file_task), inputs.keep};
    inputs.keep.reset();

    std::shared_ptr<FileServiceErrors> errors;
    if (const auto& files = inputs.reader.handle.files) {
        errors = std::make_shared<FileServiceErrors>(executor);
        files->report_errors_to(errors);
    }
    const std::uint32_t sid = inputs.reader.sid;
    trace::info(kTarget, "session started", {{"sid", sid}});
    ReaderSources sources = std::move(inputs.sources);
    auto session = std::make_shared<Session>(Session{std::move(inputs), std::make_shared<Outcomes>(executor)});
    if (session->r().handle.acks) {
        // The console acknowledges on its own strand; the paths are used on the session's.
        auto send_ack = [executor, weak = std::weak_ptr(session)](const AckDatagram& ack) {
            asio::post(executor, [weak, ack] {
                if (auto s = weak.lock()) s->send(proto::ControllerDatagram{ack});
            });
        };
        session->r().handle.acks->attach(session->r().clock, std::move(send_ack));
    }
    Outcome outcome;
    {
        TaskSet activities(executor);
        start_activities(session, activities, std::move(sources), std::move(errors));
        auto first = co_await session->outcomes->receive();
        if (first) outcome = std::move(*first);
    }
    if (const auto& files = session->r().handle.files) files->close();
    tell_console(*session, outcome ? std::move(*outcome) : Problem::of(ProblemKind::SessionEnded));
    if (release.file_task) std::exchange(release.file_task, std::nullopt)->abort();
    session->r().handle.acks->attach(nullptr, nullptr);
    if (session->in.remove_from_engine) session->in.remove_from_engine();
}

}  // namespace tovrick::link
