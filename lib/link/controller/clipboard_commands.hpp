#pragma once

// The clipboard on the controller's side of a session: the technician's text for the
// host, the sharing switch, and the clipboard-file service's way to the host.

#include <memory>
#include <mutex>
#include <string>

#include "link/controller/session_handle.hpp"
#include "link/queue/session_queue.hpp"  // kBulkFrameLimit

namespace tovrick::link {

inline constexpr std::size_t kClipboardTextLimit = 1024 * 1024;

// Queues the text on the bulk lane, or drops it: empty, over 1 MiB, or the lane full
// (with a warning) or closed. Never waits.
void send_clipboard_text(BulkLane& bulk, std::string text);

// The console's clipboard text: confirms nothing is pending any more (held input goes
// out) and sends the text.
void clipboard_command(const SessionHandle& session, std::string text);
// Sharing on or off; off also withdraws the host's offered files. Only sessions in the
// normal mode have the switch.
void clipboard_sync_command(const SessionHandle& session, bool enabled);
// The console's clipboard was cleared: no offer of ours is pending any more.
void clipboard_cleared_command(const SessionHandle& session);

// Offers and listings can be large and go on the bulk lane (at most 2 MiB a frame);
// the other file messages go through the command queue.
class FileMessageSink final : public FileMsgSink {
public:
    FileMessageSink(std::shared_ptr<CommandQueue> commands, std::shared_ptr<BulkLane> bulk)
        : commands_(std::move(commands)), bulk_(std::move(bulk)) {}

    bool send(proto::FileMsg message) override;
    void close() override;

private:
    std::mutex mutex_;
    std::shared_ptr<CommandQueue> commands_;
    std::shared_ptr<BulkLane> bulk_;
};

}  // namespace tovrick::link
