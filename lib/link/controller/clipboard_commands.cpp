#include "link/controller/clipboard_commands.hpp"

#include "base/trace.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view kTarget = "tovrick_link::controller";

void clear_pending_offer(const SessionHandle& session) {
    if (session.files) session.files->pending_offer().set(std::nullopt);
}

}  // namespace

void send_clipboard_text(BulkLane& bulk, std::string text) {
    if (text.empty()) return;
    if (text.size() > kClipboardTextLimit) {
        trace::debug(kTarget, "dropped clipboard text over 1 MiB", {{"bytes", text.size()}});
        return;
    }
    SharedFrame frame = std::make_shared<const proto::Bytes>(
        proto::encode_controller_frame(proto::controller_msg::Clipboard{std::move(text)}));
    if (bulk.try_push(frame) == QueueOffer::full) {
        trace::warn(kTarget, "the clipboard lane is busy (slow network), dropped this clipboard update");
    }
}

void clipboard_command(const SessionHandle& session, std::string text) {
    clear_pending_offer(session);
    send_clipboard_text(*session.bulk, std::move(text));
}

void clipboard_sync_command(const SessionHandle& session, bool enabled) {
    if (!session.clipboard_sync) return;
    session.clipboard_sync->store(enabled);
    if (!enabled && session.files) session.files->withdraw_peer_offer();
}

void clipboard_cleared_command(const SessionHandle& session) { clear_pending_offer(session); }

bool FileMessageSink::send(proto::FileMsg message) {
    std::shared_ptr<CommandQueue> commands;
    std::shared_ptr<BulkLane> bulk;
    {
        const std::lock_guard lock(mutex_);
        if (!commands_) return false;
        commands = commands_;
        bulk = bulk_;
    }
    proto::controller_msg::Files files{std::move(message)};
    if (!proto::file_msg_is_bulk(files.file)) return push_command(*commands, std::move(files)).has_value();
    auto bytes = proto::encode_controller_frame(files);
    if (bytes.size() > kBulkFrameLimit) return false;
    SharedFrame frame = std::make_shared<const proto::Bytes>(std::move(bytes));
    return bulk->try_push(frame) == QueueOffer::taken;
}

void FileMessageSink::close() {
    std::shared_ptr<CommandQueue> commands;
    std::shared_ptr<BulkLane> bulk;
    const std::lock_guard lock(mutex_);
    commands.swap(commands_);
    bulk.swap(bulk_);
}

}  // namespace tovrick::link
