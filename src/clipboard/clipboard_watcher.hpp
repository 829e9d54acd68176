#pragma once

// Tells each host session, on its clipboard tick, whether the host's clipboard changed
// into something that session has not sent or written yet. One watcher per process
// serves every session: a changed clipboard is read once, on the blocking pool, and a
// later tick picks the result up. A hung clipboard owner holds at most three pool
// threads, and repeated failures are reported once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "clipboard/clip_content.hpp"
#include "clipboard/clipboard_writer.hpp"
#include "link/clock/clock.hpp"
#include "platform/clipboard/system_clipboard.hpp"

namespace tovrick::clipboard {

inline constexpr auto kReadNoAnswer = std::chrono::seconds(5);
inline constexpr std::uint32_t kMaxOutstandingReads = 3;
inline constexpr std::uint32_t kFailureWarning = 10;

// What one session has seen of the clipboard.
struct SessionClipState {
    FingerprintCell fingerprint = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint32_t last_seq = 0;
};

class ClipboardWatcher {
public:
    // Everything outlives the watcher and the reads it spawns.
    ClipboardWatcher(platform::SystemClipboard& system, const link::Clock& clock, BlockingSpawn spawn,
                     const ClipboardWriter& writer);

    // Starts at the clipboard's current change, so that what is there now is not sent.
    SessionClipState new_session_clipboard() const;
    // Never blocks on the clipboard; none when there is nothing new for this session.
    ClipContentPtr poll_clipboard(SessionClipState& session);

    struct ReadSlot;

private:
    struct InFlightRead {
        link::Clock::time_point started;
        std::shared_ptr<ReadSlot> slot;
        std::uint32_t seq = 0;
        bool no_answer_logged = false;
    };
    struct LastRead {
        std::uint32_t seq = 0;
        ClipContentPtr content;
    };

    // Takes a finished read's result, or gives up on one that hangs while the clipboard
    // moved on. Under the lock.
    void collect(std::uint32_t seq, link::Clock::time_point now);
    void start_read(std::uint32_t seq, link::Clock::time_point now);
    ClipContentPtr hand_out(SessionClipState& session, std::uint32_t seq, ClipContentPtr content) const;

    platform::SystemClipboard& system_;
    const link::Clock& clock_;
    BlockingSpawn spawn_;
    const ClipboardWriter& writer_;
    std::mutex mutex_;
    std::optional<InFlightRead> in_flight_;
    std::optional<LastRead> last_read_;
    std::uint32_t failures_ = 0;
    bool stuck_logged_ = false;
    std::shared_ptr<std::atomic<std::uint32_t>> running_ = std::make_shared<std::atomic<std::uint32_t>>(0);
};

}  // namespace tovrick::clipboard
