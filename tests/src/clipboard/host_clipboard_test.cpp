#include "clipboard/host_clipboard.hpp"

#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "fake_system_clipboard.hpp"

namespace tovrick::clipboard {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Text = link::clipboard_content::Text;

struct Rig {
    FakeSystemClipboard system;
    link::ManualClock clock;
    HeldJobs jobs;
    std::vector<std::chrono::milliseconds> pauses;
    HostClipboard host{system, clock, [this](std::function<void()> job) { jobs.spawn(std::move(job)); },
                       [this](std::chrono::milliseconds gap) { pauses.push_back(gap); }};

    // A tick that starts a read, the read, and the tick that picks it up.
    std::optional<link::ClipboardContent> poll_through(link::LocalClipboard& session) {
        if (auto content = session.poll_clipboard()) return content;
        jobs.run_all();
        return session.poll_clipboard();
    }
};

std::optional<link::ClipboardContent> text(std::string t) { return Text{std::move(t)}; }

TEST(HostClipboardWatch, SendsOnlyWhatChangedSinceTheSessionBeganAndNothingTwice) {
    Rig rig;
    rig.system.copy_text("before the session");
    auto session = rig.host.new_session_clipboard();
    EXPECT_EQ(rig.poll_through(*session), std::nullopt);
    EXPECT_EQ(rig.jobs.size(), 0u);  // the clipboard did not change: nothing read

    rig.system.copy_text("first copy");
    EXPECT_EQ(rig.poll_through(*session), text("first copy"));
    EXPECT_EQ(session->poll_clipboard(), std::nullopt);

    rig.system.copy_text("first copy");  // copied again: read, but the same
    EXPECT_EQ(rig.poll_through(*session), std::nullopt);
    EXPECT_EQ(rig.jobs.size(), 0u);
}

TEST(HostClipboardWatch, OneReadServesEverySession) {
    Rig rig;
    auto a = rig.host.new_session_clipboard();
    auto b = rig.host.new_session_clipboard();
    rig.system.copy_text("shared");
    EXPECT_EQ(a->poll_clipboard(), std::nullopt);
    EXPECT_EQ(b->poll_clipboard(), std::nullopt);  // the read is in flight
    ASSERT_EQ(rig.jobs.size(), 1u);
    rig.jobs.run_all();
    EXPECT_EQ(a->poll_clipboard(), text("shared"));
    EXPECT_EQ(b->poll_clipboard(), text("shared"));
    EXPECT_EQ(rig.jobs.size(), 0u);
}

TEST(HostClipboardWatch, AHungReadIsReportedAbandonedWhenTheClipboardMovesAndAtMostThreeRun) {
    Rig rig;
    trace::Capture capture(trace::Level::warn);
    auto session = rig.host.new_session_clipboard();
    rig.system.copy_text("slow owner");
    (void)session->poll_clipboard();
    ASSERT_EQ(rig.jobs.size(), 1u);

    rig.clock.advance(5s);
    (void)session->poll_clipboard();
    (void)session->poll_clipboard();
    const auto waiting = capture.with_message(
        "reading the clipboard got no answer in 5s, still waiting (the program that copied it may be slow or not "
        "responding)");
    ASSERT_EQ(waiting.size(), 1u);  // once per read
    EXPECT_EQ(*waiting[0].field("seq"), std::to_string(rig.system.sequence()));

    for (int i = 0; i < 2; ++i) {  // each new copy abandons the hung read and starts another
        rig.system.copy_text("copy " + std::to_string(i));
        (void)session->poll_clipboard();
        rig.clock.advance(5s);
    }
    EXPECT_EQ(rig.jobs.size(), 3u);
    EXPECT_EQ(capture
                  .with_message("reading the clipboard got no answer in 5s and the content has changed since, reading "
                                "the new content instead")
                  .size(),
              2u);
    rig.system.copy_text("fourth");
    (void)session->poll_clipboard();
    (void)session->poll_clipboard();
    EXPECT_EQ(rig.jobs.size(), 3u);
    EXPECT_EQ(capture.with_message("3 clipboard reads are stuck, waiting for one of them to return").size(), 1u);

    rig.jobs.run_one();  // an abandoned read returns: its result is dropped, a new read may start
    (void)session->poll_clipboard();
    EXPECT_EQ(rig.jobs.size(), 3u);
    rig.jobs.run_all();
    EXPECT_EQ(session->poll_clipboard(), text("fourth"));
}

TEST(HostClipboardWatch, PersistentFailuresWarnOnceAtTheTenthAndRecoveryIsSaid) {
    Rig rig;
    trace::Capture capture(trace::Level::debug);
    auto session = rig.host.new_session_clipboard();
    rig.system.copy_text("unreadable for a while");
    rig.system.fail_next(11 * 3);  // eleven reads of three attempts each
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(session->poll_clipboard(), std::nullopt);  // takes the last failure, starts a read
        rig.jobs.run_all();
    }
    const std::string occupied = ClipboardError{ClipboardFault::occupied, {}}.text();
    EXPECT_EQ(capture.with_message("reading the clipboard keeps failing: " + occupied).size(), 1u);
    EXPECT_EQ(capture.with_message("reading the clipboard failed: " + occupied).size(), 9u);
    EXPECT_EQ(rig.poll_through(*session), text("unreadable for a while"));
    EXPECT_EQ(capture.with_message("reading the clipboard failed: " + occupied).size(), 10u);  // the 11th
    EXPECT_EQ(capture.with_message("reading the clipboard works again").size(), 1u);
}

TEST(HostClipboardWatch, AReadTaskThatNeverRanCountsAsEnded) {
    Rig rig;
    trace::Capture capture(trace::Level::warn);
    auto session = rig.host.new_session_clipboard();
    rig.system.copy_text("lost");
    (void)session->poll_clipboard();
    rig.jobs = HeldJobs{};  // the pool dropped the job
    (void)session->poll_clipboard();
    EXPECT_EQ(capture.with_message("reading the clipboard panicked").size(), 1u);
    EXPECT_EQ(rig.jobs.size(), 1u);  // and the same poll reads again
    rig.jobs.run_all();
    EXPECT_EQ(session->poll_clipboard(), text("lost"));
}

TEST(HostClipboardWrite, TheControllersTextIsWrittenAndNotSentBackButOtherSessionsGetIt) {
    Rig rig;
    auto ours = rig.host.new_session_clipboard();
    auto other = rig.host.new_session_clipboard();
    ours->offer_clipboard_text("from the controller");
    EXPECT_TRUE(rig.host.writer().clipboard_paused());
    EXPECT_EQ(ours->poll_clipboard(), std::nullopt);  // paused: nothing read
    rig.jobs.run_all();
    EXPECT_FALSE(rig.host.writer().clipboard_paused());
    EXPECT_EQ(rig.system.text(), "from the controller");

    EXPECT_EQ(rig.poll_through(*ours), std::nullopt);
    EXPECT_EQ(rig.poll_through(*other), text("from the controller"));

    const int writes = rig.system.writes();
    ours->offer_clipboard_text("from the controller");  // what it just wrote
    EXPECT_EQ(rig.jobs.size(), 0u);
    other->offer_clipboard_text("from the controller");  // what it just sent
    EXPECT_EQ(rig.jobs.size(), 0u);
    ours->offer_clipboard_text(std::string(kMaxClipText + 1, 'x'));
    EXPECT_EQ(rig.jobs.size(), 0u);
    EXPECT_EQ(rig.system.writes(), writes);
}

TEST(HostClipboardWrite, OnlyTheNewestPendingTextIsWritten) {
    Rig rig;
    auto session = rig.host.new_session_clipboard();
    session->offer_clipboard_text("one");
    session->offer_clipboard_text("two");
    session->offer_clipboard_text("three");
    ASSERT_EQ(rig.jobs.size(), 1u);  // one writer task
    rig.jobs.run_all();
    EXPECT_EQ(rig.system.writes(), 1);
    EXPECT_EQ(rig.system.text(), "three");
}

TEST(HostClipboardWrite, ABusyClipboardIsTriedThreeTimesFortyMillisecondsApart) {
    struct Case {
        int failures;
        bool written;
    };
    for (const Case c : {Case{2, true}, Case{3, false}}) {
        Rig rig;
        auto session = rig.host.new_session_clipboard();
        rig.system.fail_writes(c.failures);
        session->offer_clipboard_text("busy");
        rig.jobs.run_all();
        EXPECT_EQ(rig.system.text() == "busy", c.written) << c.failures;
        EXPECT_EQ(rig.system.writes(), 3);
        EXPECT_EQ(rig.pauses, (std::vector<std::chrono::milliseconds>{40ms, 40ms}));
        EXPECT_FALSE(rig.host.writer().clipboard_paused());
    }
}

TEST(HostClipboardWrite, AWriteOfAnEndedSessionOrOneCancelledIsSkipped) {
    Rig rig;
    auto session = rig.host.new_session_clipboard();
    session->offer_clipboard_text("too late");
    session.reset();
    rig.jobs.run_all();
    EXPECT_EQ(rig.system.writes(), 0);

    auto next = rig.host.new_session_clipboard();
    next->offer_clipboard_text("replaced by files");
    next->place_peer_files(1, {});
    rig.jobs.run_all();
    EXPECT_EQ(rig.system.writes(), 0);
    EXPECT_FALSE(rig.host.writer().clipboard_paused());
}

TEST(HostClipboardWrite, PlacedFilesMakeTheNextCopySentEvenWhenItRepeatsTheLast) {
    Rig rig;
    auto session = rig.host.new_session_clipboard();
    rig.system.copy_text("same");
    EXPECT_EQ(rig.poll_through(*session), text("same"));
    session->place_peer_files(1, {});
    rig.system.copy_text("same");
    EXPECT_EQ(rig.poll_through(*session), text("same"));
}

}  // namespace
}  // namespace tovrick::clipboard
