#include "host/capture/process_capture.hpp"

#include "host/capture/x11_display_source.hpp"

namespace tovrick::host {

namespace {

std::shared_ptr<X11Displays> process_displays() {
    static const auto displays = std::make_shared<X11Displays>();
    return displays;
}

}  // namespace

CaptureRegistry& process_capture_registry() {
    // Never destroyed: detached capture threads may outlive static destruction.
    static CaptureRegistry* registry = new CaptureRegistry(std::make_shared<SteadyCaptureClock>(), process_displays());
    return *registry;
}

std::vector<proto::DisplayInfo> enumerate_displays(DisplayBackend& backend) {
    auto outputs = backend.list_outputs();
    if (!outputs) return {};
    return display_infos(*outputs);
}

std::vector<proto::DisplayInfo> enumerate_displays() { return enumerate_displays(*process_displays()); }

std::uint8_t virtual_display_state() { return 0; }

}  // namespace tovrick::host
