#pragma once

// Capture of one X11 monitor: an own connection with one MIT-SHM segment for the
// monitor's rectangle, damage and cursor notifications, and the pointer.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/display_output/display_output.hpp"

namespace tovrick::platform {

using X11Monitor = DisplayOutput;

// The RandR monitors of the screen in the server's order (without a primary one, the
// monitor at the origin is primary), or the whole screen as one primary monitor when
// RandR is missing. An empty name means $DISPLAY.
Result<std::vector<X11Monitor>> list_x11_monitors(const std::string& display_name = {});

// The pointer image, straight (not premultiplied) alpha, B, G, R, A bytes, rows packed.
struct X11PointerImage {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t hot_x = 0;
    std::uint16_t hot_y = 0;
    std::vector<std::uint8_t> bgra;
};

// Rows [top, bottom) of a monitor.
struct X11Rows {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    bool empty() const noexcept { return bottom <= top; }
    void add(X11Rows other) noexcept {
        if (other.empty()) return;
        *this = empty() ? other : X11Rows{std::min(top, other.top), std::max(bottom, other.bottom)};
    }
};

struct X11WaitOutcome {
    bool damaged = false;          // the monitor's pixels changed
    bool pointer_changed = false;  // the pointer moved or changed its shape
    bool shape_changed = false;    // the pointer changed its shape
    std::int32_t pointer_x = 0;    // root coordinates
    std::int32_t pointer_y = 0;
};

class X11MonitorCapture {
public:
    // Checks the root visual (32-bit BGRX only) and attaches the shared memory.
    static Result<std::unique_ptr<X11MonitorCapture>> open(const X11Monitor& monitor,
                                                           const std::string& display_name = {});
    ~X11MonitorCapture();
    X11MonitorCapture(const X11MonitorCapture&) = delete;
    X11MonitorCapture& operator=(const X11MonitorCapture&) = delete;

    const X11Monitor& monitor() const noexcept;

    // Waits up to `timeout` for damage inside the monitor or a pointer change. The first
    // wait reports the pointer and its shape as changed. A screen geometry change is an
    // error.
    Result<X11WaitOutcome> wait(std::chrono::milliseconds timeout);

    // Fetches the damaged rows (every row the first time) into the monitor's mirror and
    // says which rows it fetched.
    Result<X11Rows> refresh();

    // Copies the mirror's rows [top, bottom) as packed BGRA (alpha 255) into the same rows
    // of `destination` (width x height x 4 bytes).
    void copy_rows(std::span<std::uint8_t> destination, X11Rows rows) const;

    // The current pointer image.
    Result<X11PointerImage> pointer_image();

    // A resource of this connection, which names the connection to XKillClient.
    std::uint64_t client_resource() const noexcept;

    struct State;

private:
    explicit X11MonitorCapture(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovrick::platform
