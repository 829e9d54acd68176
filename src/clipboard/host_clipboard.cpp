#include "clipboard/host_clipboard.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/trace.hpp"
#include "clipboard/clip_fingerprint.hpp"
#include "clipboard/clip_log.hpp"
#include "platform/clipboard/x11_clipboard.hpp"

namespace tovrick::clipboard {
namespace {

link::ClipboardContent to_link(const ClipContent& content) {
    if (const auto* text = std::get_if<clip_content::Text>(&content)) return link::clipboard_content::Text{text->text};
    if (const auto* image = std::get_if<clip_content::Image>(&content))
        return link::clipboard_content::Payload{*image->png};
    return link::clipboard_content::Files{std::get<clip_content::Files>(content).paths};
}

class SessionClipboard final : public link::LocalClipboard {
public:
    SessionClipboard(ClipboardWatcher& watcher, ClipboardWriter& writer)
        : watcher_(watcher), writer_(writer), state_(watcher.new_session_clipboard()) {}

    std::optional<link::ClipboardContent> poll_clipboard() override {
        const ClipContentPtr content = watcher_.poll_clipboard(state_);
        if (!content) return std::nullopt;
        return to_link(*content);
    }

    // Text this session last sent or wrote is not written again, unless a write is under
    // way (the clipboard may then hold something else by the time it is done).
    void offer_clipboard_text(std::string text) override {
        if (text.size() > kMaxClipText) return;
        if (!writer_.clipboard_paused() && text_fingerprint(text) == state_.fingerprint->load()) return;
        writer_.publish_text(std::move(text), state_.fingerprint);
    }

    void place_peer_files(std::uint32_t, std::vector<proto::FileEntry>) override {
        writer_.cancel_clipboard_write();
        state_.fingerprint->store(0);
    }

private:
    ClipboardWatcher& watcher_;
    ClipboardWriter& writer_;
    SessionClipState state_;
};

// What the process's clipboard runs on: reads that may hang, and the writer.
struct ProcessClipboard {
    explicit ProcessClipboard(std::unique_ptr<platform::X11Clipboard> x11)
        : system(std::move(x11)),
          host(*system, clock, [this](std::function<void()> job) { boost::asio::post(pool, std::move(job)); }) {}
    // The jobs use the clipboard: they end before it does.
    ~ProcessClipboard() {
        pool.stop();
        pool.join();
    }

    boost::asio::thread_pool pool{kMaxOutstandingReads + 1};
    std::unique_ptr<platform::X11Clipboard> system;
    link::SteadyClock clock;
    HostClipboard host;
};

}  // namespace

HostClipboard::HostClipboard(platform::SystemClipboard& system, const link::Clock& clock, BlockingSpawn spawn,
                             ClipboardWriter::Pause pause)
    : writer_(std::make_shared<ClipboardWriter>(system, spawn, std::move(pause))),
      watcher_(system, clock, spawn, *writer_) {}

std::unique_ptr<link::LocalClipboard> HostClipboard::new_session_clipboard() {
    return std::make_unique<SessionClipboard>(watcher_, *writer_);
}

HostClipboard* process_host_clipboard() {
    static const std::unique_ptr<ProcessClipboard> process = []() -> std::unique_ptr<ProcessClipboard> {
        auto x11 = platform::X11Clipboard::open("");
        if (!x11) {
            trace::info(clip_log, "the host's clipboard is not shared: " + x11.error().text());
            return nullptr;
        }
        return std::make_unique<ProcessClipboard>(std::move(*x11));
    }();
    return process ? &process->host : nullptr;
}

}  // namespace tovrick::clipboard
