#pragma once

// What this side offers of its own clipboard: content of another format as one payload,
// or local files with the details the peer is shown.

#include <cstddef>
#include <filesystem>
#include <variant>
#include <vector>

#include "link/console/local_clipboard.hpp"
#include "proto/clipboard_files_msg.hpp"

namespace tovrick::link {

// Payloads above this are not offered.
inline constexpr std::size_t kLocalPayloadMax = 32 * 1024 * 1024;

struct LocalFile {
    std::filesystem::path local;
    proto::FileEntry entry;  // its path is the file's name
    bool operator==(const LocalFile&) const = default;
};

using LocalClipOffer = std::variant<clipboard_content::Payload, std::vector<LocalFile>>;

// The files' details, read from the file system (blocking); files that can't be read
// are left out, so the result may be empty.
std::vector<LocalFile> gather_local_files(const clipboard_content::Files& files);

}  // namespace tovrick::link
