#pragma once

// Display capture on X11: the display list from the RandR monitors, and a source per
// monitor that captures on damage and follows the pointer.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "host/capture/pointer_shape.hpp"
#include "platform/x11_capture/x11_capture.hpp"

namespace tovrick::host {

class X11DisplaySource final : public CaptureSource {
public:
    explicit X11DisplaySource(std::unique_ptr<platform::X11MonitorCapture> capture);

    Result<CaptureResult> acquire(std::chrono::milliseconds timeout, FramePool& pool, bool draw_cursor) override;

    const platform::X11MonitorCapture& capture() const noexcept { return *capture_; }

private:
    PointerOverlay overlay() const;
    Result<FrameRef> grab_frame(FramePool& pool);
    // The rows that a frame showing picture `version` lacks.
    platform::X11Rows rows_changed_since(std::uint64_t version) const;
    void follow_pointer(const platform::X11WaitOutcome& wait, CaptureResult& result);
    void read_pointer_shape(CaptureResult& result);

    std::unique_ptr<platform::X11MonitorCapture> capture_;
    std::optional<PointerShape> pointer_shape_;
    std::int32_t pointer_x_ = 0;  // the shape's top-left, relative to the monitor
    std::int32_t pointer_y_ = 0;
    std::int32_t hot_x_ = 0;
    std::int32_t hot_y_ = 0;
    bool pointer_shown_ = false;
    bool force_image_ = true;
    bool cursor_composed_ = false;
    FrameRef last_frame_;
    // The rows each of the latest pictures fetched, by version.
    static constexpr std::uint64_t kHistory = 8;
    std::array<platform::X11Rows, kHistory> history_{};
    std::uint64_t version_ = 0;
};

class X11Displays final : public DisplayBackend {
public:
    // An empty name means $DISPLAY.
    explicit X11Displays(std::string display_name = {});

    Result<std::vector<DisplayOutput>> list_outputs() override;
    Result<std::unique_ptr<CaptureSource>> open_display(const DisplayOutput& output) override;

    // Called with every source this backend opens (diagnostics and tests).
    std::function<void(const X11DisplaySource&)> on_open;

private:
    std::string display_name_;
};

}  // namespace tovrick::host
