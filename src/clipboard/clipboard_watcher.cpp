/*
 * Drives background clipboard reads from the sessions' polls and shares each result among them.
 * When the system's change number differs from the session's, poll_clipboard collects a finished
 * read, hands out the stored result if it belongs to the current change, or starts a read for a
 * later poll to find. Job and watcher meet only in a ReadSlot and the running count, so a read the
 * watcher has given up on can still end without disturbing newer state. mutex_ guards the read
 * bookkeeping and is released before content is hashed.
 */
#include "clipboard/clipboard_watcher.hpp"

#include <utility>

#include "base/trace.hpp"
#include "clipboard/clip_fingerprint.hpp"
#include "clipboard/clip_log.hpp"
#include "clipboard/clipboard_read.hpp"

namespace tovrick::clipboard {

using ReadResult = platform::ClipResult<ClipContentPtr>;

struct ClipboardWatcher::ReadSlot {
    std::mutex mutex;
    std::optional<ReadResult> result;
    bool closed = false;  // the read task ended, with or without a result
};

namespace {

// Owned by the spawned job: however the job ends (or is dropped unrun), the running
// count goes down and the slot is closed.
struct ReadTask {
    ReadTask(std::shared_ptr<ClipboardWatcher::ReadSlot> s, std::shared_ptr<std::atomic<std::uint32_t>> r)
        : slot(std::move(s)), running(std::move(r)) {}
    // Not copyable, because a second destructor would lower the running count twice.
    ReadTask(const ReadTask&) = delete;
    ReadTask& operator=(const ReadTask&) = delete;

    std::shared_ptr<ClipboardWatcher::ReadSlot> slot;
    std::shared_ptr<std::atomic<std::uint32_t>> running;

    // Runs after run() has stored its result, so a slot that is closed and empty means the read
    // ended without one.
    ~ReadTask() {
        running->fetch_sub(1);
        const std::lock_guard lock(slot->mutex);
        slot->closed = true;
    }

    void run(platform::SystemClipboard& system, const link::Clock& clock) {
        const auto started = clock.now();
        ReadResult result = read_local_clipboard(system);
        const auto took = clock.now() - started;
        if (took >= kReadNoAnswer)
            trace::info(clip_log, "a slow clipboard read returned",
                        {{"took", std::to_string(std::chrono::duration<double>(took).count()) + "s"}});
        // Locked only once the read is over, so a slow clipboard doesn't hold up collect, which
        // takes the same mutex.
        const std::lock_guard lock(slot->mutex);
        slot->result = std::move(result);
    }
};

}  // namespace

ClipboardWatcher::ClipboardWatcher(platform::SystemClipboard& system, const link::Clock& clock, BlockingSpawn spawn,
                                   const ClipboardWriter& writer)
    : system_(system), clock_(clock), spawn_(std::move(spawn)), writer_(writer) {}

SessionClipState ClipboardWatcher::new_session_clipboard() const {
    SessionClipState state;
    // The fingerprint stays 0, which no real content has, so the first change is not taken for a
    // repeat.
    state.last_seq = system_.sequence();
    return state;
}

ClipContentPtr ClipboardWatcher::poll_clipboard(SessionClipState& session) {
    if (writer_.clipboard_paused()) return nullptr;
    const std::uint32_t seq = system_.sequence();
    if (seq == session.last_seq) return nullptr;
    const auto now = clock_.now();
    std::unique_lock lock(mutex_);
    // Collecting first lets a read that has just finished be used in this same poll.
    collect(seq, now);
    // If a read for change 7 finishes when the clipboard is at 8, its result is stored but doesn't
    // match, and a read for 8 is started below.
    if (last_read_ && last_read_->seq == seq) {
        ClipContentPtr content = last_read_->content;
        lock.unlock();
        return hand_out(session, seq, std::move(content));
    }
    if (in_flight_) return nullptr;
    // Abandoned reads still count until they return, which bounds the pool threads held by a hung
    // clipboard.
    if (running_->load() < kMaxOutstandingReads) {
        start_read(seq, now);
        return nullptr;
    }
    if (!std::exchange(stuck_logged_, true))
        trace::warn(clip_log, "3 clipboard reads are stuck, waiting for one of them to return");
    return nullptr;
}

void ClipboardWatcher::collect(std::uint32_t seq, link::Clock::time_point now) {
    if (!in_flight_) return;
    InFlightRead& read = *in_flight_;
    std::optional<ReadResult> result;
    bool closed = false;
    {
        const std::lock_guard lock(read.slot->mutex);
        // Moving leaves the slot's optional engaged, but both branches that see a result drop
        // in_flight_, so it isn't taken twice.
        result = std::move(read.slot->result);
        closed = read.slot->closed;
    }
    if (result && *result) {
        if (failures_ >= kFailureWarning) trace::info(clip_log, "reading the clipboard works again");
        failures_ = 0;
        // Null content is stored too, so a clipboard with nothing usable is read once per change
        // and not on every poll.
        last_read_ = LastRead{read.seq, std::move(**result)};
        in_flight_.reset();
    } else if (result) {
        // last_read_ is left alone, so the poll that collects a failure can start the next read at
        // once. The warning comes at exactly the tenth failure in a row.
        ++failures_;
        const std::string error = result->error().text();
        if (failures_ == kFailureWarning)
            trace::warn(clip_log, "reading the clipboard keeps failing: " + error);
        else
            trace::debug(clip_log, "reading the clipboard failed: " + error);
        in_flight_.reset();
    } else if (closed) {
        trace::warn(clip_log, "reading the clipboard panicked");
        in_flight_.reset();
    } else if (now - read.started >= kReadNoAnswer) {
        // Given up only when the content has moved on; for the same change, a new read would ask
        // the same clipboard content again.
        if (read.seq != seq) {
            trace::warn(clip_log,
                        "reading the clipboard got no answer in 5s and the content has changed since, reading the new "
                        "content instead",
                        {{"seq", read.seq}});
            in_flight_.reset();
        } else if (!std::exchange(read.no_answer_logged, true)) {
            trace::warn(clip_log,
                        "reading the clipboard got no answer in 5s, still waiting (the program that copied it may be "
                        "slow or not responding)",
                        {{"seq", read.seq}});
        }
    }
}

void ClipboardWatcher::start_read(std::uint32_t seq, link::Clock::time_point now) {
    auto slot = std::make_shared<ReadSlot>();
    in_flight_ = InFlightRead{now, slot, seq, false};
    stuck_logged_ = false;
    // Raised before the task exists, because its destructor lowers the count even if the job is
    // dropped unrun.
    running_->fetch_add(1);
    auto task = std::make_shared<ReadTask>(std::move(slot), running_);
    // Holding the task by shared pointer keeps the closure copyable; the slot closes when the last
    // copy is gone.
    spawn_([task = std::move(task), system = &system_, clock = &clock_] { task->run(*system, *clock); });
}

ClipContentPtr ClipboardWatcher::hand_out(SessionClipState& session, std::uint32_t seq, ClipContentPtr content) const {
    // The clipboard may have changed since the poll began. last_seq is then left as it was, so the
    // next poll tries again.
    if (writer_.clipboard_paused() || system_.sequence() != seq) return nullptr;
    // Set before the null check, so that unusable content is also marked as seen.
    session.last_seq = seq;
    if (!content) return nullptr;
    const std::uint64_t fingerprint = clipboard_fingerprint(*content);
    // Copying the same text again raises the change number but gives the same fingerprint, so it
    // isn't handed out twice in a row.
    if (session.fingerprint->exchange(fingerprint) == fingerprint) return nullptr;
    return content;
}

}  // namespace tovrick::clipboard
