#pragma once

// The session's clipboard-file service as the controller engine uses it. The file
// transfer code provides it; the engine only offers, withdraws and watches offers.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/unbounded_queue.hpp"
#include "base/watch.hpp"
#include "link/controller/local_clip_offer.hpp"
#include "proto/clipboard_files_msg.hpp"

namespace tovrick::link {

class ConsoleFileSource;

// Where the service sends its messages to the peer; `send` says whether it was queued.
class FileMsgSink {
public:
    virtual ~FileMsgSink() = default;
    virtual bool send(proto::FileMsg message) = 0;
    virtual void close() = 0;
};

struct HostFileOffer;

// A file the service could not serve to the peer, and why.
struct FileServiceError {
    std::string name;
    proto::FileError error;
    bool operator==(const FileServiceError&) const = default;
};
using FileServiceErrors = UnboundedQueue<FileServiceError>;

class FileService {
public:
    virtual ~FileService() = default;
    // Where errors go from now on; the previous channel is closed for sending.
    void report_errors_to(std::shared_ptr<FileServiceErrors> errors) {
        const std::lock_guard lock(errors_mutex_);
        if (errors_) errors_->close();
        errors_ = std::move(errors);
    }
    // The clip number of this side's latest offer the peer has not confirmed yet.
    virtual Watch<std::optional<std::uint32_t>>& pending_offer() = 0;
    // Offers the console's items under a new clip number, which becomes pending.
    virtual void offer_console_files(std::shared_ptr<ConsoleFileSource> source) = 0;
    // Offers what the local clipboard holds, the same way.
    virtual void offer_local_files(LocalClipOffer offer) = 0;
    // The peer's current offer is withdrawn: its clipboard holds something else now.
    virtual void withdraw_peer_offer() = 0;
    // Stops the service: fetches and serves end, offers are dropped.
    virtual void close() = 0;
    // One file message from the peer; a new offer of the peer's when it made one.
    virtual std::optional<HostFileOffer> handle_file_msg(proto::FileMsg message);

protected:
    void report_error(FileServiceError error) {
        const std::lock_guard lock(errors_mutex_);
        if (errors_) (void)errors_->try_push(std::move(error));
    }

private:
    std::mutex errors_mutex_;
    std::shared_ptr<FileServiceErrors> errors_;
};

// A new offer of the peer's files: its clip number, its items and where the ready
// notice for it goes.
struct HostFileOffer {
    std::uint32_t clip = 0;
    std::vector<proto::FileEntry> items;
    std::shared_ptr<FileMsgSink> sink;
};

inline std::optional<HostFileOffer> FileService::handle_file_msg(proto::FileMsg) { return std::nullopt; }

// The host's current offer of files, and the service through which it is listed and read.
struct PeerOffer {
    std::uint32_t clip = 0;
    std::shared_ptr<FileService> files;
};

}  // namespace tovrick::link
