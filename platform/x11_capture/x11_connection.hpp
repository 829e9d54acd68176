#pragma once

// The Xlib connection handling every X11 backend shares: error handlers that keep the
// process alive, an owned connection, and the calling thread's last protocol error.

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "base/error.hpp"

namespace tovrick::platform {

struct DisplayCloser {
    void operator()(Display* d) const noexcept { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Connects to `name` ($DISPLAY when empty). With `broken`, a lost connection sets the
// flag instead of ending the process; every later call on it fails.
Result<DisplayPtr> connect_x11(const std::string& name, bool* broken);

// Protocol errors are recorded per thread (each connection is used by one thread at a
// time): clear, make the calls, sync, then read.
void clear_x11_error() noexcept;
int last_x11_error() noexcept;

// Pixels of `visual` at `depth` must be 32 bits with blue in the lowest byte.
Result<void> check_bgrx_format(Display* d, Visual* visual, int depth);

}  // namespace tovrick::platform
