#pragma once

// The host's clipboard sync over the desktop's clipboard: one watcher and one writer per
// process, and one session clipboard per host session that shares the clipboard.

#include <memory>

#include "clipboard/clipboard_watcher.hpp"
#include "clipboard/clipboard_writer.hpp"
#include "link/console/local_clipboard.hpp"

namespace tovrick::clipboard {

class HostClipboard {
public:
    // Everything outlives the object and the jobs it spawns.
    HostClipboard(platform::SystemClipboard& system, const link::Clock& clock, BlockingSpawn spawn,
                  ClipboardWriter::Pause pause = {});

    // A session's view of the clipboard, starting at its current change. Files offered by
    // the controller cannot be placed on this desktop's clipboard: `place_peer_files`
    // only stops a pending write and forgets what the session last sent.
    std::unique_ptr<link::LocalClipboard> new_session_clipboard();

    ClipboardWriter& writer() { return *writer_; }

private:
    std::shared_ptr<ClipboardWriter> writer_;
    ClipboardWatcher watcher_;
};

// The clipboard of the X display in $DISPLAY, opened on first use and kept for the
// process; none when there is no display to open.
HostClipboard* process_host_clipboard();

}  // namespace tovrick::clipboard
