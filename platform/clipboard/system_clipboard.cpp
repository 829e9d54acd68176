#include "platform/clipboard/system_clipboard.hpp"

namespace tovrick::platform {

std::string ClipboardError::text() const {
    switch (fault) {
        case ClipboardFault::content_not_available:
            return "The clipboard contents were not available in the requested format or the clipboard is empty.";
        case ClipboardFault::not_supported:
            return "The selected clipboard is not supported with the current system configuration.";
        case ClipboardFault::occupied:
            return "The native clipboard is not accessible due to being held by another party.";
        case ClipboardFault::conversion_failure:
            return "The image or the text that was about the be transferred to/from the clipboard could not be "
                   "converted to the appropriate format.";
        case ClipboardFault::other: break;
    }
    return "Unknown error while interacting with the clipboard: " + description;
}

}  // namespace tovrick::platform
