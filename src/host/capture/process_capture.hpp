#pragma once

// The host process's captures: one registry over the X11 displays and windows on the
// system clock.

#include "host/capture/capture_registry.hpp"

namespace tovrick::host {

// Created on first use; lives as long as the process.
CaptureRegistry& process_capture_registry();
// The displays that registry captures.
std::shared_ptr<DisplayBackend> process_display_backend();

// The attached displays as the session protocol lists them; empty when the displays
// cannot be listed.
std::vector<proto::DisplayInfo> enumerate_displays(DisplayBackend& backend);
std::vector<proto::DisplayInfo> enumerate_displays();

// The windows of this desktop, for sharing one of them.
WindowBackend& process_window_backend();

// Whether this desktop can capture single windows.
bool window_capture_supported();

// The state byte of the virtual display manager: no virtual display exists here.
std::uint8_t virtual_display_state();

}  // namespace tovrick::host
