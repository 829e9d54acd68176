#pragma once

// Puts the controller's clipboard text on the host's clipboard. One writer per process
// takes only the newest request: a newer publish makes the older one stale, even while it
// is being written. After a write the text's fingerprint goes into the publishing
// session's cell, so that the watcher does not send the text back. While a write is
// pending or running the watcher reads nothing.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard/system_clipboard.hpp"

namespace tovrick::clipboard {

// A session's record of what it last sent or wrote; 0 is none.
using FingerprintCell = std::shared_ptr<std::atomic<std::uint64_t>>;
// Runs a job on the blocking pool.
using BlockingSpawn = std::function<void(std::function<void()>)>;

class ClipboardWriter : public std::enable_shared_from_this<ClipboardWriter> {
public:
    using Pause = std::function<void(std::chrono::milliseconds)>;

    // `system` outlives every job the writer spawns.
    ClipboardWriter(platform::SystemClipboard& system, BlockingSpawn spawn, Pause pause = {});

    void publish_text(std::string text, const FingerprintCell& cell);
    // True from a publish until the writer found nothing more to do.
    bool clipboard_paused() const;
    // Makes every earlier write stale and drops the pending one.
    void cancel_clipboard_write();

private:
    struct Pending {
        std::string text;
        std::weak_ptr<std::atomic<std::uint64_t>> cell;
        std::uint64_t generation = 0;
    };

    void run_clipboard_writer();
    bool write_text(const Pending& write);

    platform::SystemClipboard& system_;
    BlockingSpawn spawn_;
    Pause pause_;
    std::atomic<std::uint64_t> generation_{0};
    mutable std::mutex mutex_;
    std::optional<Pending> pending_;
    bool busy_ = false;
};

}  // namespace tovrick::clipboard
