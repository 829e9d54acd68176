/*
 * Captures a monitor by copying the rows that changed, and draws the pointer into a separate copy
 * of the frame. An acquire waits for X events, updates the pointer's shape and position, grabs a
 * picture after damage, and composes the cursor when asked to. The last frame is kept without its
 * cursor, so a pointer move needs no new grab. Pictures are numbered, and a short history of
 * changed rows tells what a reused frame lacks.
 */
#include "host/capture/x11_display_source.hpp"

namespace tovrick::host {

X11DisplaySource::X11DisplaySource(std::unique_ptr<platform::X11MonitorCapture> capture)
    : capture_(std::move(capture)) {}

// The shape pointer aims into pointer_shape_, so the overlay must be used before the shape is
// replaced.
PointerOverlay X11DisplaySource::overlay() const {
    return {pointer_shape_ ? &*pointer_shape_ : nullptr, pointer_shown_, pointer_x_, pointer_y_};
}

platform::X11Rows X11DisplaySource::rows_changed_since(std::uint64_t version) const {
    const platform::X11Rows all{0, capture_->monitor().height};
    // Version 0 means no known picture, so the frame needs every row. At version_ 10 a frame
    // showing 7 gets the rows of 8, 9 and 10, while one showing 2 is 8 behind and is copied whole.
    // A version above version_ wraps to a huge difference and is copied whole too.
    if (version == 0 || version_ - version >= kHistory) return all;
    platform::X11Rows rows;
    for (std::uint64_t v = version + 1; v <= version_; ++v) rows.add(history_[v % kHistory]);
    return rows;
}

Result<FrameRef> X11DisplaySource::grab_frame(FramePool& pool) {
    const platform::X11Monitor& m = capture_->monitor();
    auto fetched = capture_->refresh();
    if (!fetched) return std::unexpected(fetched.error());
    // The new rows enter the history before the copy, because a reused frame needs them along with
    // those it missed: with version_ now 5 and a frame showing 3, the rows of 4 and 5 are copied.
    ++version_;
    history_[version_ % kHistory] = *fetched;
    std::uint64_t previous = 0;
    FrameRef frame = take_frame(pool, m.width, m.height, previous);
    capture_->copy_rows(frame_pixels_mut(*frame), rows_changed_since(previous));
    frame->source_version = version_;
    // X keeps no present time: the picture is as old as its grab.
    frame->capture_time = std::chrono::steady_clock::now();
    pool.offer(frame);
    return frame;
}

// A failed read leaves the shape as it was; a lost connection shows at the next wait.
void X11DisplaySource::read_pointer_shape(CaptureResult& result) {
    auto image = capture_->pointer_image();
    if (!image) return;
    const PointerShapeInfo info{kPointerTypeColour, image->width, image->height, std::uint32_t{image->width} * 4,
                                image->hot_x, image->hot_y};
    ParsedPointer parsed = parse_pointer_shape(info, image->bgra);
    pointer_shape_ = std::move(parsed.shape);
    result.cursor_image = std::move(parsed.image);
    hot_x_ = image->hot_x;
    hot_y_ = image->hot_y;
}

// The X pointer always shows: on this monitor or on another.
void X11DisplaySource::follow_pointer(const platform::X11WaitOutcome& wait, CaptureResult& result) {
    const platform::X11Monitor& m = capture_->monitor();
    const std::int64_t x = std::int64_t{wait.pointer_x} - m.x, y = std::int64_t{wait.pointer_y} - m.y;
    const bool inside = x >= 0 && y >= 0 && x < m.width && y < m.height;
    // The hot spot is the point of the shape that sits on the pointer's position: on a monitor at
    // x 1920, a pointer at 2000 with hot_x_ 4 puts the shape's left edge at 76.
    pointer_x_ = static_cast<std::int32_t>(x - hot_x_);
    pointer_y_ = static_cast<std::int32_t>(y - hot_y_);
    pointer_shown_ = true;
    result.visibility = {kCursorShown, 0};
    result.cursor_on_display = inside;
}

Result<CaptureResult> X11DisplaySource::acquire(std::chrono::milliseconds timeout, FramePool& pool,
                                                bool draw_cursor) {
    CaptureResult result;
    // Once a frame exists, this makes the next acquire that draws the cursor compose it at once,
    // before waiting for any event.
    if (!draw_cursor) cursor_composed_ = false;
    if (draw_cursor && !cursor_composed_ && last_frame_) {
        auto drawn = copy_desktop_frame(overlay(), last_frame_, std::chrono::steady_clock::now(), pool);
        if (!drawn) return std::unexpected(drawn.error());
        cursor_composed_ = true;
        result.cursor_frame = std::move(*drawn);
        return result;
    }

    // The first picture does not wait for damage; the flag stays set until a grab succeeds, so a
    // failed one is tried again.
    auto wait = capture_->wait(force_image_ ? std::chrono::milliseconds(0) : timeout);
    if (!wait) return std::unexpected(wait.error());
    const bool pointer_changed = wait->pointer_changed;
    // The shape first: its hot spot places the pointer.
    if (wait->shape_changed) read_pointer_shape(result);
    if (pointer_changed) follow_pointer(*wait, result);

    if (wait->damaged || force_image_) {
        auto frame = grab_frame(pool);
        if (!frame) return std::unexpected(frame.error());
        force_image_ = false;
        last_frame_ = *frame;
        result.frame = std::move(*frame);
        if (draw_cursor) {
            // The same picture keeps the plain frame's time; a redraw for a moved pointer takes
            // the present time instead.
            auto drawn = copy_desktop_frame(overlay(), last_frame_, last_frame_->capture_time, pool);
            if (!drawn) return std::unexpected(drawn.error());
            result.cursor_frame = std::move(*drawn);
            cursor_composed_ = true;
        }
    } else if (draw_cursor && last_frame_ && (pointer_changed || !cursor_composed_)) {
        auto drawn = copy_desktop_frame(overlay(), last_frame_, std::chrono::steady_clock::now(), pool);
        if (!drawn) return std::unexpected(drawn.error());
        result.cursor_frame = std::move(*drawn);
        cursor_composed_ = true;
    }
    return result;
}

X11Displays::X11Displays(std::string display_name) : display_name_(std::move(display_name)) {}

Result<std::vector<DisplayOutput>> X11Displays::list_outputs() {
    auto outputs = platform::list_x11_monitors(display_name_);
    if (!outputs) return std::unexpected(outputs.error());
    sort_display_outputs(*outputs);
    return outputs;
}

Result<std::unique_ptr<CaptureSource>> X11Displays::open_display(const DisplayOutput& output) {
    auto capture = platform::X11MonitorCapture::open(output, display_name_);
    if (!capture) return std::unexpected(capture.error());
    auto source = std::make_unique<X11DisplaySource>(std::move(*capture));
    // The callback borrows the source by reference; ownership then goes to the caller.
    if (on_open) on_open(*source);
    return source;
}

}  // namespace tovrick::host
