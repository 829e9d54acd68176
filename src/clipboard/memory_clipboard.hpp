#pragma once

// The local clipboard kept in memory: one per process, standing in for the system
// clipboard until the clipboard sync runs here.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "link/console/local_clipboard.hpp"

namespace tovrick::clipboard {

// The peer's files as they sit on the clipboard.
struct PeerFiles {
    std::uint32_t clip = 0;
    std::vector<proto::FileEntry> items;
    bool operator==(const PeerFiles&) const = default;
};

// What the clipboard holds, and a sequence number that counts its changes.
class MemoryClipboardStore {
public:
    struct Snapshot {
        std::uint64_t sequence = 0;
        std::optional<link::ClipboardContent> content;
        std::optional<PeerFiles> peer_files;
    };

    Snapshot read() const;
    std::uint64_t sequence() const;
    // Each write replaces everything on the clipboard; the new sequence number.
    std::uint64_t write(std::optional<link::ClipboardContent> content);
    std::uint64_t place(PeerFiles files);
    // Empties the clipboard when it still holds what the write numbered `sequence` put there.
    void clear_if_still(std::uint64_t sequence);

private:
    mutable std::mutex mutex_;
    Snapshot now_;
};

MemoryClipboardStore& memory_clipboard();

// One watcher and writer of the store; the content already there when it is made is
// not reported as a change.
class MemoryLocalClipboard final : public link::LocalClipboard {
public:
    explicit MemoryLocalClipboard(MemoryClipboardStore& store) : store_(store), seen_(store.sequence()) {}
    ~MemoryLocalClipboard() override;

    std::optional<link::ClipboardContent> poll_clipboard() override;
    void offer_clipboard_text(std::string text) override;
    void place_peer_files(std::uint32_t clip, std::vector<proto::FileEntry> items) override;

private:
    MemoryClipboardStore& store_;
    std::mutex mutex_;
    std::uint64_t seen_;
    std::optional<std::size_t> fingerprint_;  // of the last content handled
    std::optional<std::uint64_t> placed_;     // the write that put the peer's files there
};

// A watcher of the process's clipboard, for each session that asks.
std::unique_ptr<link::LocalClipboard> new_local_clipboard();

}  // namespace tovrick::clipboard
