/*
 * Runs whole controller sessions on the rig, with reader, writers, timers and side tasks together
 * on virtual time. start_session() hands keys and fake streams to run_session; a test then speaks
 * as the host, pushes commands through the handle, moves the clock with advance() and opens what
 * was written with the host's keys. The tests cover the timing of acknowledgements, pings and
 * reports, the treatment of input, the side services and the ways a session ends. An end from
 * within gives one closed event and removes the session from the engine, while an abort gives
 * neither.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/trace_capture.hpp"
#include "engine_fixture.hpp"
#include "link/controller/session_start.hpp"
#include "link/glue/lane_stream_writer.hpp"
#include "link/media/le_bytes.hpp"
#include "session_rig.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;
namespace cd = proto::controller_datagram;
using link::testing::FakeSendStream;
using link::testing::SendState;

// A clipboard whose changes the test scripts, one taken per look.
class ScriptedClipboard final : public LocalClipboard {
public:
    // Each look takes one scripted change, so several changes need several polling rounds. An
    // empty result means nothing has changed.
    std::optional<ClipboardContent> poll_clipboard() override {
        ++looks;
        if (changes.empty()) return std::nullopt;
        auto next = std::move(changes.front());
        changes.pop_front();
        return next;
    }
    void offer_clipboard_text(std::string) override {}
    void place_peer_files(std::uint32_t, std::vector<proto::FileEntry>) override {}

    std::deque<ClipboardContent> changes;
    int looks = 0;
};

// Adds the sending half to the rig: streams that record what the session writes, and the host's
// openers to read it. The optional parts, such as the clipboard, the direct-path task and the file
// task, have to be set before start_session(), which hands them to the session.
struct SessionSupervisorTest : SessionRig {
    std::shared_ptr<SendState> control_out = std::make_shared<SendState>();
    std::shared_ptr<SendState> bulk_out = std::make_shared<SendState>();
    std::shared_ptr<SecureOpener> host_control = opener_of(keys.host.control.opener);
    std::shared_ptr<SecureOpener> host_bulk = opener_of(keys.host.bulk.opener);
    std::shared_ptr<ScriptedClipboard> local_clipboard;
    std::optional<asio::awaitable<void>> direct_task;
    std::shared_ptr<DirectOffers> direct_offers;
    std::optional<TaskHandle> file_task;
    std::shared_ptr<SecureOpener> host_datagrams = opener_of(keys.host.control_datagram.opener);
    // Stream 0 alone has counters; the null places are streams without a receiver to count for.
    std::array<std::shared_ptr<VideoPacketCounts>, 4> counts{std::make_shared<VideoPacketCounts>(), nullptr, nullptr,
                                                             nullptr};
    std::optional<TaskHandle> task;
    bool removed = false;
    Clock::time_point started;
    // Each datagram the host got, with when it was sent.
    std::vector<std::pair<std::chrono::milliseconds, proto::ControllerDatagram>> datagrams;
    // How far collect() has come in the relay's list, so that each datagram is opened once.
    std::size_t seen_datagrams = 0;

    // Takes each controller key once: context() the datagram keys and the audio opener, sources()
    // the lane openers, and the lines below the remaining sealers. A fixture can therefore start
    // one session.
    void start_session() {
        SessionInputs in;
        in.reader = context();
        in.reader.clipboard = local_clipboard;
        in.reader.direct_offers = direct_offers;
        in.direct_task = std::move(direct_task);
        in.file_task = std::move(file_task);
        in.sources = sources();
        in.control = {std::make_unique<LaneStreamWriter>(std::make_unique<FakeSendStream>(control_out)),
                      std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(keys.controller.control.sealer)))};
        in.bulk = {std::make_unique<LaneStreamWriter>(std::make_unique<FakeSendStream>(bulk_out)),
                   std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(keys.controller.bulk.sealer)))};
        in.session_id = kRigSession;
        in.audio_sealer = std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(keys.controller.audio.sealer)));
        in.report_counts = counts;
        in.writer_clock = clock;
        // Stands in for the engine's own removal, so a test can see whether the session asked for
        // it.
        in.remove_from_engine = [this] { removed = true; };
        // Read just before the task starts, so what the session sends at once is stamped 0 ms.
        started = clock->now();
        task = spawn_task(io.get_executor(), run_session(std::move(in)));
        settle();
        collect();
    }
    void TearDown() override {
        // The session has to be aborted and unwound first, since it uses the streams and queues
        // that the rig's TearDown() then shuts down.
        if (task) task->abort();
        settle();
        SessionRig::TearDown();
    }
    void collect() {
        for (; seen_datagrams < relay->sent.size(); ++seen_datagrams) {
            // The stamp is the time of collecting, not of sending. It is right only because
            // collect() runs after each step of the clock.
            if (auto d = proto::receive_controller_datagram(*relay->sent[seen_datagrams], *host_datagrams))
                datagrams.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - started), *d);
        }
    }
    // Virtual time moves in 10 ms steps while the session is idle.
    void advance(std::chrono::milliseconds by) {
        // Small steps let each timer fire and be set again at its own time; a single jump would
        // give all the datagrams in it one stamp. A duration that isn't a multiple of 10 ms is
        // rounded up.
        for (auto done = 0ms; done < by; done += 10ms) {
            clock->advance(10ms);
            settle();
            collect();
        }
    }
    template <class D>
    std::vector<std::chrono::milliseconds> times_of() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& [at, d] : datagrams)
            if (std::holds_alternative<D>(d)) out.push_back(at);
        return out;
    }
    // The messages the host read on a lane so far.
    static std::vector<proto::ControllerMsg> lane_messages(SendState& lane, SecureOpener& opener) {
        std::vector<proto::ControllerMsg> out;
        // Only a view of the lane's bytes, so they may not be cleared before the loop is done.
        std::span<const std::uint8_t> rest(lane.written);
        // A frame is a four-byte little-endian length and then that many sealed bytes.
        while (rest.size() >= 4) {
            const std::size_t len = get_le(rest.data(), 4);
            // Copied because the opener decrypts in place. It returns the plaintext's length, and
            // the plaintext stands at the front of the buffer.
            Bytes sealed(rest.begin() + 4, rest.begin() + 4 + static_cast<std::ptrdiff_t>(len));
            rest = rest.subspan(4 + len);
            const auto plain = opener.open(sealed);
            EXPECT_TRUE(plain.has_value());
            auto decoded = proto::decode_controller_msg(std::span(sealed).first(*plain));
            if (auto* m = std::get_if<proto::ControllerMsg>(&decoded)) out.push_back(std::move(*m));
        }
        // The next call returns only newer messages, and no frame goes through the opener twice.
        lane.written.clear();
        return out;
    }
    std::vector<proto::ControllerMsg> control_messages() { return lane_messages(*control_out, *host_control); }
    std::vector<proto::ControllerMsg> bulk_messages() { return lane_messages(*bulk_out, *host_bulk); }
    // The console's text frames of one event type.
    std::vector<std::string> events_of(std::vector<std::string> frames, std::string_view type) {
        // Frames of other types are dropped. As callers pass in console(), which empties the
        // queue, those are gone for later checks too.
        std::vector<std::string> out;
        const std::string tag = R"("type":")" + std::string(type) + '"';
        for (auto& f : frames)
            if (f.find(tag) != std::string::npos) out.push_back(std::move(f));
        return out;
    }
    // Empties the console queue, so a second call finds just the closed events that came after the
    // first.
    std::vector<std::string> closed_events() {
        std::vector<std::string> out;
        for (auto& f : console())
            if (f.find(R"("type":"closed")") != std::string::npos) out.push_back(f);
        return out;
    }
};

TEST_F(SessionSupervisorTest, AcknowledgementsAreResentThenRepeatedEverySecond) {
    start_session();
    record_frame_ack(*handle.acks, 0, 5, 55);
    // Settling and collecting before the clock moves gives the first acknowledgement its stamp of
    // 0 ms.
    settle();
    collect();
    advance(2100ms);
    // One send and three repeats 30 ms apart guard against loss. After that the newest
    // acknowledgement goes out once a second, at the same times as the pings.
    EXPECT_EQ(times_of<cd::Ack>(), (std::vector<std::chrono::milliseconds>{0ms, 30ms, 60ms, 90ms, 1000ms, 2000ms}));
    EXPECT_EQ(times_of<cd::Ping>(), (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 2000ms}));
}

TEST_F(SessionSupervisorTest, ReportsOnlyStreamsThatHadFrames) {
    start_session();
    counts[0]->count(false);
    counts[0]->count(true);
    advance(1000ms);
    std::vector<cd::Report> reports;
    for (const auto& [at, d] : datagrams)
        if (const auto* r = std::get_if<cd::Report>(&d)) reports.push_back(*r);
    // Two frames were counted, one of them with `true`, which gives {2, 1} for stream 0. The
    // streams without counters add no report.
    EXPECT_EQ(reports, (std::vector<cd::Report>{{proto::VideoReport{2, 1}, 0}}));
}

TEST_F(SessionSupervisorTest, SettingsGoFirstAndHeldPadsAreRefreshed) {
    start_session();
    proto::input_event::Gamepad pad{};
    pad.pad = 1;
    pad.buttons = 4;
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Input{micros_now, {pad}}));
    // Pushed after the input but before the writer has run, so both are waiting when it picks; the
    // settings overtake the input.
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Settings{}));
    settle();
    auto first = control_messages();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<proto::controller_msg::Settings>(first[0]));
    EXPECT_TRUE(std::holds_alternative<proto::controller_msg::Input>(first[1]));
    // A held pad is sent again within half a second although nothing changed, and the repeat
    // carries the same state.
    advance(500ms);
    auto refreshed = control_messages();
    ASSERT_EQ(refreshed.size(), 1u);
    const auto* input = std::get_if<proto::controller_msg::Input>(&refreshed[0]);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(input->events.size(), 1u);
    EXPECT_EQ(std::get<proto::input_event::Gamepad>(input->events[0]), pad);
    // Released, the pad is neutral and no longer refreshed.
    proto::input_event::Gamepad released{};
    released.pad = 1;
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Input{micros_now, {released}}));
    advance(10ms);
    EXPECT_EQ(control_messages().size(), 1u);
    // Two refresh periods pass without a message, so the neutral state has stopped the repeats.
    advance(1000ms);
    EXPECT_TRUE(control_messages().empty());
}

TEST_F(SessionSupervisorTest, InputThatWaitedTooLongIsReplacedByOneRelease) {
    start_session();
    // The writer takes "first" and hangs on it, so the key and the second chat have to wait in the
    // queue.
    control_out->stall = true;
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Chat{"first"}));
    settle();
    proto::input_event::Key key{"KeyA", true};
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Input{micros_now, {key}}));
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Chat{"after"}));
    // Ages the queued input by one microsecond more than the limit. `clock` stays put, so the
    // timeout for a stalled writer isn't running meanwhile.
    micros_now += kStaleInputMicros + 1;
    control_out->stall = false;
    control_out->wakeup.notify();
    settle();
    const auto sent = control_messages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(std::get<proto::controller_msg::Chat>(sent[0]).text, "first");
    const auto* release = std::get_if<proto::controller_msg::Input>(&sent[1]);
    ASSERT_NE(release, nullptr);
    // The old key press isn't sent late. One ReleaseAll takes its place between the two chats, so
    // the order of the rest holds and no key stays down on the host.
    EXPECT_EQ(release->events, (std::vector<proto::InputEvent>{proto::input_event::ReleaseAll{}}));
    EXPECT_EQ(std::get<proto::controller_msg::Chat>(sent[2]).text, "after");
}

// A second session inside one test, for a table of cases.
struct OneSession final : SessionSupervisorTest {
    // googletest leaves TestBody pure virtual, so a fixture needs one before it can be created by
    // hand.
    void TestBody() override {}
};

// The one `closed` event names `reason` with `retry`; the session left the engine and
// its queue refuses pushes.
void expect_closed(SessionSupervisorTest& t, const std::string& reason, bool retry) {
    // Empties the console, so this check can be made once per session and after any other look at
    // its frames.
    const auto closed = t.closed_events();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_NE(closed[0].find(reason), std::string::npos) << closed[0];
    EXPECT_NE(closed[0].find(retry ? R"("retry":true)" : R"("retry":false)"), std::string::npos) << closed[0];
    EXPECT_TRUE(t.removed);
    // A refused push shows that the session closed its queue, so later commands fail at once
    // instead of waiting for a writer that is gone.
    const auto later = push_command(*t.handle.commands, proto::controller_msg::Chat{"y"});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, ProblemKind::SessionEnded);
}

TEST_F(SessionSupervisorTest, SilentHostEndsTheSession) {
    start_session();
    // 20.5 s of silence are still accepted and 21.1 s are not, so the limit lies between the two.
    advance(20500ms);
    EXPECT_TRUE(closed_events().empty());
    advance(600ms);
    expect_closed(*this, R"({"kind":"hostUnresponsive"})", true);
}

TEST_F(SessionSupervisorTest, ByeEndsTheSessionWithRetryByItsReason) {
    const struct {
        std::uint64_t reason;
        const char* kind;
        bool retry;
    } cases[] = {{0, R"({"kind":"kicked"})", false}, {1, R"({"kind":"codeChanged"})", false},
                 {7, R"({"kind":"hostEnded"})", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each case needs a rig of its own, because a session uses up its keys and its queue stays
        // closed once it has ended.
        OneSession t;
        t.start_session();
        t.says(proto::host_msg::Bye{proto::ByeReason::from_wire(c.reason)});
        expect_closed(t, c.kind, c.retry);
        // googletest calls TearDown() for the fixture it created, not for this one, so it has to
        // be called by hand before `t` is destroyed.
        t.TearDown();
    }
}

TEST_F(SessionSupervisorTest, QueueOverflowEndsTheSession) {
    start_session();
    control_out->stall = true;
    // Nothing runs between the pushes, so the writer can't empty the queue, and 300 commands are
    // more than it holds. Pushes after the overflow are refused, which is why the results are
    // ignored.
    for (int i = 0; i < 300; ++i) (void)push_command(*handle.commands, proto::controller_msg::Chat{"x"});
    settle();
    expect_closed(*this, R"("detail":"controller command queue overflow")", true);
}

TEST_F(SessionSupervisorTest, StalledWriterEndsTheSessionAfterTenSeconds) {
    start_session();
    control_out->stall = true;
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Chat{"x"}));
    // The stall is measured on the virtual clock: the session still lives at 9.9 s and is closed
    // at 10.1 s.
    advance(9900ms);
    EXPECT_TRUE(closed_events().empty());
    advance(200ms);
    expect_closed(*this, R"("detail":"session writer stalled")", true);
}

TEST_F(SessionSupervisorTest, AbortedSessionSendsNoClosedEvent) {
    start_session();
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Chat{"bye"}));
    advance(150ms);
    // The command was written before the abort, so the refusal below comes from the abort and not
    // from a session that never ran.
    EXPECT_EQ(control_messages().size(), 1u);
    task->abort();
    settle();
    EXPECT_TRUE(closed_events().empty());
    EXPECT_FALSE(removed);
    const auto later = push_command(*handle.commands, proto::controller_msg::Chat{"late"});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, ProblemKind::SessionEnded);
}

TEST_F(SessionSupervisorTest, DisconnectKeepsWritingForTheGraceThenAborts) {
    EngineTasks tasks;
    auto engine = std::make_shared<ControllerEngine>(io.get_executor(),
                                                     EngineOptions{clock, [this] { return micros_now; }, tasks});
    const std::uint32_t sid = engine->state()->add_session(handle);
    start_session();
    // Disconnecting ends the session through the task in the engine's table, so the handle has to
    // be put there once the session has started.
    engine->state()->with_sessions([&](auto& table) { find_session(table, sid)->task = *task; });
    ConsoleSink sink(console_queue);
    ConsoleContext console{JsonText{}, engine, std::make_shared<ConsoleRequests>(sink), sink};

    control_out->stall = true;
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Chat{"queued"}));
    // Queues a ReleaseAll behind the chat, so that nothing stays pressed on the host, and starts
    // the grace period in which the writer may finish.
    engine->handle_console_message(console, R"({"cmd":"disconnect","sid":)" + std::to_string(sid) + "}");
    advance(100ms);
    control_out->stall = false;
    control_out->wakeup.notify();
    // The queue still accepts commands 100 ms after the disconnect, and this one is written too.
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Chat{"within the grace"}));
    advance(30ms);
    const auto sent = control_messages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(std::get<proto::controller_msg::Chat>(sent[0]).text, "queued");
    EXPECT_EQ(std::get<proto::controller_msg::Input>(sent[1]).events,
              (std::vector<proto::InputEvent>{proto::input_event::ReleaseAll{}}));
    EXPECT_EQ(std::get<proto::controller_msg::Chat>(sent[2]).text, "within the grace");
    EXPECT_FALSE(task->done());

    // The task was alive at 130 ms and is done at 160 ms, so the grace ends between them. It ends
    // by an abort, hence no closed event.
    advance(30ms);
    EXPECT_TRUE(task->done());
    EXPECT_TRUE(closed_events().empty());
    const auto later = push_command(*handle.commands, proto::controller_msg::Chat{"late"});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, ProblemKind::SessionEnded);
}

TEST_F(SessionSupervisorTest, DirectPathChangesShowAtOnceWithoutANewWindow) {
    start_session();
    advance(1000ms);
    (void)console();
    // Counted in the open window. The event for the path change has to show the last finished
    // window, 0.0, and leave these 30 alone; the next regular tick then reports 30.0.
    stats->with([](SessionStats& st) { st.video_packets[0] = 30; });
    paths->set_direct_path(std::make_shared<host_test::RecordingDatagrams>(), std::nullopt);
    settle();
    auto now = events_of(console(), "stats");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0].find(R"("fps":0.0,)"), std::string::npos) << now[0];
    EXPECT_NE(now[0].find(R"("direct":true)"), std::string::npos) << now[0];
    advance(1000ms);
    auto next = events_of(console(), "stats");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next[0].find(R"("fps":30.0,)"), std::string::npos) << next[0];
    // A null path means the session is back on the relay, which is shown at once as well.
    paths->set_direct_path(nullptr, std::nullopt);
    settle();
    auto gone = events_of(console(), "stats");
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_NE(gone[0].find(R"("direct":false)"), std::string::npos) << gone[0];
}

// Stands in for the direct-path task: takes the host's offers until the session ends.
asio::awaitable<void> take_offers(std::shared_ptr<DirectOffers> offers, std::shared_ptr<std::vector<std::uint32_t>> rounds,
                                  std::shared_ptr<bool> ended) {
    // The destructor runs when the coroutine returns and also when its frame is destroyed by an
    // abort, so the flag is set either way.
    struct Ended {
        std::shared_ptr<bool> flag;
        ~Ended() { *flag = true; }
    } guard{ended};
    while (auto offer = co_await offers->receive()) rounds->push_back(offer->round);
}

TEST_F(SessionSupervisorTest, DirectPathTaskRunsWithTheSessionAndGetsTheHostsOffers) {
    auto rounds = std::make_shared<std::vector<std::uint32_t>>();
    auto ended = std::make_shared<bool>(false);
    // The queue has to exist before the session starts, as the reader puts the offers in and the
    // task takes them out. The task itself doesn't run yet: an awaitable starts only when it is
    // awaited or spawned.
    direct_offers = std::make_shared<DirectOffers>(io.get_executor());
    direct_task = take_offers(direct_offers, rounds, ended);
    start_session();
    proto::DirectOffer offer;
    offer.round = 2;
    says(proto::host_msg::Direct{offer});
    EXPECT_EQ(*rounds, std::vector<std::uint32_t>{2});
    EXPECT_FALSE(*ended);
    says(proto::host_msg::Bye{proto::ByeReason::from_wire(0)});
    // The end of the session closes the offers, so receive() comes back empty and the task's loop
    // ends.
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(direct_offers->is_closed());
}

TEST_F(SessionSupervisorTest, FileServiceErrorsReachTheConsoleOnTheirOwnChannel) {
    auto files = std::make_shared<FakeFileService>();
    auto earlier = std::make_shared<FileServiceErrors>(io.get_executor());
    // Registers a receiver before the session does. When the session puts its own in place, this
    // one is closed, so anyone waiting on it is released.
    files->report_errors_to(earlier);
    handle.files = files;
    start_session();
    EXPECT_TRUE(earlier->is_closed());
    files->report_error({"report.pdf", proto::FileError{proto::FileErrorValue::denied}});
    settle();
    const auto errors = events_of(console(), "fileError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(R"("name":"report.pdf")"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(R"("denied")"), std::string::npos) << errors[0];
    says(proto::host_msg::Bye{proto::ByeReason::from_wire(0)});
    // Ending the session closes the service as well.
    EXPECT_TRUE(files->closed);
}

asio::awaitable<void> wait_forever(std::shared_ptr<Doorbell> bell) {
    // Never returns by itself, so this task can be done only because someone stopped it.
    for (;;) co_await bell->wait();
}

TEST_F(SessionSupervisorTest, EndAndAbortBothStopTheFileServiceAndItsTask) {
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "ended");
        OneSession t;
        auto files = std::make_shared<FakeFileService>();
        t.handle.files = files;
        auto bell = std::make_shared<Doorbell>(t.io.get_executor());
        // The test keeps one handle and gives the session another to the same task, so it can
        // watch the task being stopped.
        const TaskHandle companion = spawn_task(t.io.get_executor(), wait_forever(bell));
        t.file_task = companion;
        t.start_session();
        EXPECT_FALSE(companion.done());
        if (abort) {
            t.task->abort();
            t.settle();
        } else {
            t.says(proto::host_msg::Bye{proto::ByeReason::from_wire(0)});
        }
        EXPECT_TRUE(files->closed);
        EXPECT_TRUE(companion.done());
        // Both ways out clean up the same things; they differ only in the closed event.
        EXPECT_EQ(t.closed_events().size(), abort ? 0u : 1u);
        t.TearDown();
    }
}

TEST_F(SessionSupervisorTest, LocalClipboardChangesGoByKindWhileSyncIsOn) {
    const auto dir = std::filesystem::temp_directory_path() / ("clip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "abc";
    auto files = std::make_shared<FakeFileService>();
    // An earlier offer of files, which the copied text further down has to withdraw.
    files->pending.set(9);
    handle.files = files;
    handle.clipboard_sync = std::make_shared<std::atomic<bool>>(true);
    local_clipboard = std::make_shared<ScriptedClipboard>();
    // Of the payloads, the empty one and the one a single byte over the limit are dropped, so only
    // the three bytes reach the file service. Text goes to the host on the bulk lane, and a list
    // whose files are all missing makes no offer.
    local_clipboard->changes = {clipboard_content::Payload{}, clipboard_content::Payload{Bytes(kLocalPayloadMax + 1)},
                                clipboard_content::Payload{Bytes{1, 2, 3}}, clipboard_content::Text{"hello"},
                                clipboard_content::Files{{dir / "missing"}},
                                clipboard_content::Files{{dir / "notes.txt", dir / "missing"}}};
    start_session();
    advance(900ms);
    ASSERT_EQ(files->local_offers.size(), 1u);
    EXPECT_EQ(std::get<clipboard_content::Payload>(files->local_offers[0]).bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(files->pending.get(), std::nullopt);  // text leaves no offer of files pending
    const auto bulk = bulk_messages();
    ASSERT_EQ(bulk.size(), 1u);
    EXPECT_EQ(std::get<proto::controller_msg::Clipboard>(bulk[0]).text, "hello");

    // The gathering runs on a worker of its own: wait for it in real time.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (files->local_offers.size() < 2 && std::chrono::steady_clock::now() < deadline) advance(300ms);
    ASSERT_EQ(files->local_offers.size(), 2u);
    const auto& gathered = std::get<std::vector<LocalFile>>(files->local_offers[1]);
    // The missing file is left out and the rest of the list is still offered.
    ASSERT_EQ(gathered.size(), 1u);
    EXPECT_EQ(gathered[0].entry.path, proto::OfferPath{"notes.txt"});
    EXPECT_EQ(gathered[0].entry.size, 3u);

    handle.clipboard_sync->store(false);
    local_clipboard->changes = {clipboard_content::Text{"not sent"}, clipboard_content::Payload{Bytes{4}}};
    advance(600ms);
    // With sync off, changes are still taken from the clipboard and thrown away, so turning it on
    // again wouldn't send what was copied in between.
    EXPECT_TRUE(local_clipboard->changes.empty());
    EXPECT_EQ(files->local_offers.size(), 2u);
    EXPECT_TRUE(bulk_messages().empty());
    std::filesystem::remove_all(dir);
}

TEST(LocalFilesTest, GatheringReadsFilesFoldersAndLinksAndLeavesOutTheRest) {
    const auto dir = std::filesystem::temp_directory_path() / ("gather-" + std::to_string(::getpid()));
    // Leftovers of an earlier run with the same process id would make create_symlink throw, as it
    // doesn't replace an existing link.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "data.bin") << "12345";
    std::filesystem::create_symlink("data.bin", dir / "link");
    const auto found = gather_local_files({{dir / "data.bin", dir / "folder/", dir / "link", dir / "gone", dir / "folder"}});
    // Five paths went in and the missing one is skipped without an error; the others keep their
    // order.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].entry.path, proto::OfferPath{"data.bin"});
    EXPECT_EQ(found[0].entry.kind, proto::FileKind{proto::FileKindValue::file});
    EXPECT_EQ(found[0].entry.size, 5u);
    ASSERT_TRUE(found[0].entry.mtime.has_value());
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // The modification time is in milliseconds since the Unix epoch. A minute of slack covers
    // coarse file times, while a wrong unit or epoch would still fail.
    EXPECT_LT(std::llabs(static_cast<long long>(*found[0].entry.mtime) - now_ms), 60'000);
    EXPECT_EQ(found[1].entry.path, proto::OfferPath{"folder"});  // a trailing separator still names it
    EXPECT_EQ(found[1].entry.kind, proto::FileKind{proto::FileKindValue::dir});
    EXPECT_EQ(found[2].entry.kind, proto::FileKind{proto::FileKindValue::link});
    // The link isn't followed: it is offered as a link, with its target as stored, relative to its
    // folder.
    EXPECT_EQ(found[2].entry.target, std::optional<std::string>("data.bin"));
    EXPECT_EQ(found[3].local, dir / "folder");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrick::link::test
