#pragma once

// One blocking read of the host's clipboard, turned into what a session sends: the
// copied files, else an image re-encoded as PNG within the limits, else text. Runs on
// the blocking pool only.

#include <filesystem>
#include <optional>
#include <vector>

#include "clipboard/clip_content.hpp"
#include "platform/clipboard/system_clipboard.hpp"

namespace tovrick::clipboard {

// The format that marks the controller's files placed on the clipboard by this program;
// such a clipboard yields nothing.
inline constexpr std::string_view kRemoteFilesFormat = "Tovrick Remote Files";

// None when the clipboard holds nothing usable.
platform::ClipResult<ClipContentPtr> read_local_clipboard(platform::SystemClipboard& clipboard);

// The copied files, none when no file list is on the clipboard (or one of its entries
// is not a local file).
platform::ClipResult<std::optional<std::vector<std::filesystem::path>>> read_clipboard_file_paths(
    platform::SystemClipboard& clipboard);

}  // namespace tovrick::clipboard
