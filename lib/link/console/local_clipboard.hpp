#pragma once

// The local clipboard as a console's sessions watch and write it. The console
// connection hands the engine a constructor, and the engine makes one per session.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "proto/clipboard_files_msg.hpp"

namespace tovrick::link {

namespace clipboard_content {
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
// Content of another format, as its bytes.
struct Payload {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Payload&) const = default;
};
// Local files, whose details the caller gathers on a blocking worker.
struct Files {
    std::vector<std::filesystem::path> paths;
    bool operator==(const Files&) const = default;
};
}  // namespace clipboard_content

using ClipboardContent = std::variant<clipboard_content::Text, clipboard_content::Payload, clipboard_content::Files>;

class LocalClipboard {
public:
    virtual ~LocalClipboard() = default;
    // What the clipboard holds when it changed since the last look, not counting
    // this object's own writes.
    virtual std::optional<ClipboardContent> poll_clipboard() = 0;
    // The peer's clipboard text, written unless it is what this object last handled
    // or larger than 1 MiB.
    virtual void offer_clipboard_text(std::string text) = 0;
    // Puts the peer's offered files on the clipboard; dropping the object withdraws them.
    virtual void place_peer_files(std::uint32_t clip, std::vector<proto::FileEntry> items) = 0;
};

using LocalClipboardMaker = std::function<std::unique_ptr<LocalClipboard>()>;

}  // namespace tovrick::link
