#include "clipboard/clipboard_writer.hpp"

#include <thread>
#include <utility>

#include "base/trace.hpp"
#include "clipboard/clip_fingerprint.hpp"
#include "clipboard/clip_log.hpp"

namespace tovrick::clipboard {
namespace {

using namespace std::chrono_literals;

constexpr int kAttempts = 3;
constexpr auto kAttemptGap = 40ms;

std::vector<platform::ClipboardFormat> text_formats(const std::string& text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return {{"UTF8_STRING", bytes}, {"text/plain;charset=utf-8", bytes}};
}

}  // namespace

ClipboardWriter::ClipboardWriter(platform::SystemClipboard& system, BlockingSpawn spawn, Pause pause)
    : system_(system), spawn_(std::move(spawn)), pause_(std::move(pause)) {
    if (!pause_) pause_ = [](std::chrono::milliseconds gap) { std::this_thread::sleep_for(gap); };
}

void ClipboardWriter::publish_text(std::string text, const FingerprintCell& cell) {
    {
        const std::lock_guard lock(mutex_);
        const std::uint64_t generation = ++generation_;
        pending_ = Pending{std::move(text), cell, generation};
        if (std::exchange(busy_, true)) return;
    }
    spawn_([self = shared_from_this()] { self->run_clipboard_writer(); });
}

bool ClipboardWriter::clipboard_paused() const {
    const std::lock_guard lock(mutex_);
    return busy_;
}

void ClipboardWriter::cancel_clipboard_write() {
    const std::lock_guard lock(mutex_);
    ++generation_;
    pending_.reset();
}

void ClipboardWriter::run_clipboard_writer() {
    while (true) {
        std::optional<Pending> write;
        {
            const std::lock_guard lock(mutex_);
            write = std::exchange(pending_, std::nullopt);
            if (!write) {
                busy_ = false;
                return;
            }
        }
        if (write->cell.expired()) continue;
        if (!write_text(*write)) trace::debug(clip_log, "clipboard write skipped or failed");
    }
}

bool ClipboardWriter::write_text(const Pending& write) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) pause_(kAttemptGap);
        if (generation_.load() != write.generation || write.cell.expired()) return false;
        if (!system_.write(text_formats(write.text))) continue;
        if (auto cell = write.cell.lock()) cell->store(text_fingerprint(write.text));
        return true;
    }
    return false;
}

}  // namespace tovrick::clipboard
