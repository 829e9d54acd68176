#pragma once

// The desktop's clipboard as the host reads and writes it: a change counter, the
// formats on offer and their bytes. Formats are named as the desktop names them
// ("UTF8_STRING", "image/png", "text/uri-list").

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrick::platform {

enum class ClipboardFault : std::uint8_t { content_not_available, not_supported, occupied, conversion_failure, other };

struct ClipboardError {
    ClipboardFault fault = ClipboardFault::other;
    std::string description;  // only for `other`

    std::string text() const;
    bool operator==(const ClipboardError&) const = default;
};

template <class T>
using ClipResult = std::expected<T, ClipboardError>;

struct ClipboardFormat {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

class SystemClipboard {
public:
    virtual ~SystemClipboard() = default;
    // Counts every change of the clipboard's owner, this program's own writes included.
    // Never blocks.
    virtual std::uint32_t sequence() const = 0;
    // Blocking: the formats on offer now; an empty clipboard offers none.
    virtual ClipResult<std::vector<std::string>> formats() = 0;
    // Blocking: one format's bytes, or none when they are more than `limit` bytes.
    // A format that is not on offer is `content_not_available`.
    virtual ClipResult<std::optional<std::vector<std::uint8_t>>> read(std::string_view format,
                                                                      std::size_t limit) = 0;
    // Blocking: the clipboard holds these formats from now on, and nothing else.
    virtual ClipResult<void> write(std::vector<ClipboardFormat> formats) = 0;
};

}  // namespace tovrick::platform
