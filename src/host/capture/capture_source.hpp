#pragma once

// What a capture thread asks of a capture source, and what a source reports.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "host/capture/captured_frame.hpp"
#include "host/capture/display_output.hpp"
#include "proto/cursor.hpp"

namespace tovrick::host {

// Cursor visibility codes of a frame slot.
inline constexpr std::int32_t kCursorHidden = 0;
// The source reports the pointer as visible, or the cursor shows outside this display.
inline constexpr std::int32_t kCursorShown = 1;
// The cursor shows inside this display while the source reports no pointer.
inline constexpr std::int32_t kCursorShownUnreported = 2;
// A code whose detail is significant; no source produces it.
inline constexpr std::int32_t kCursorDetailed = 3;
// Nothing new about the cursor; never stored.
inline constexpr std::int32_t kCursorNothingNew = -1;

struct CursorVisibilityCode {
    std::int32_t code = kCursorNothingNew;
    std::int32_t detail = 0;
    bool operator==(const CursorVisibilityCode&) const = default;
};

using SharedCursorShape = std::shared_ptr<const proto::CursorShape>;

struct CaptureResult {
    SharedCursorShape cursor_image;
    CursorVisibilityCode visibility;
    std::optional<bool> cursor_on_display;
    FrameRef frame;
    FrameRef cursor_frame;

    bool empty() const noexcept {
        return !frame && !cursor_frame && !cursor_image && visibility.code == kCursorNothingNew &&
               !cursor_on_display;
    }
};

// A capture source, owned by its capture thread; dropping it releases the source.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Waits up to `timeout` for news; an empty result when there is none.
    virtual Result<CaptureResult> acquire(std::chrono::milliseconds timeout, FramePool& pool, bool draw_cursor) = 0;
    virtual void set_fps(std::uint8_t /*fps*/) {}
};

// Where display capture sources come from.
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    // The attached displays in display-index order.
    virtual Result<std::vector<DisplayOutput>> list_outputs() = 0;
    virtual Result<std::unique_ptr<CaptureSource>> open_display(const DisplayOutput& output) = 0;
};

}  // namespace tovrick::host
