/*
 * Holds the process-wide capture objects: the registry and the X11 displays and windows it works
 * on, each made on first use and then shared by the functions here, so listing and capturing go
 * through the same backends.
 */
#include "host/capture/process_capture.hpp"

#include "host/capture/x11_display_source.hpp"
#include "host/capture/x11_window_backend.hpp"

namespace tovrick::host {

namespace {

std::shared_ptr<X11Displays> process_displays() {
    static const auto displays = std::make_shared<X11Displays>();
    return displays;
}

std::shared_ptr<X11Windows> process_windows() {
    // Never destroyed, like the registry that shares it.
    static const auto* windows = new std::shared_ptr<X11Windows>(std::make_shared<X11Windows>());
    return *windows;
}

}  // namespace

CaptureRegistry& process_capture_registry() {
    // Never destroyed: detached capture threads may outlive static destruction.
    static CaptureRegistry* registry =
        new CaptureRegistry(std::make_shared<SteadyCaptureClock>(), process_displays(), process_windows());
    return *registry;
}

std::shared_ptr<DisplayBackend> process_display_backend() { return process_displays(); }

WindowBackend& process_window_backend() { return *process_windows(); }

bool window_capture_supported() { return process_windows()->window_capture_supported(); }

std::vector<proto::DisplayInfo> enumerate_displays(DisplayBackend& backend) {
    auto outputs = backend.list_outputs();
    if (!outputs) return {};
    // Indexes follow the order of list_outputs. The capture loop picks its output by index from
    // the same call, so reordering the list here alone would make a session capture another
    // display.
    return display_infos(*outputs);
}

std::vector<proto::DisplayInfo> enumerate_displays() { return enumerate_displays(*process_displays()); }

std::uint8_t virtual_display_state() { return 0; }

}  // namespace tovrick::host
