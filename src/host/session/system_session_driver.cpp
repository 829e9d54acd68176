#include "host/session/system_session_driver.hpp"

#include <boost/asio/thread_pool.hpp>

#include "clipboard/host_clipboard.hpp"
#include "host/capture/process_capture.hpp"
#include "host/host_os_info.hpp"
#include "host/session/host_session_driver.hpp"
#include "host/session/unavailable_devices.hpp"
#include "platform/window_system/x11_window_system.hpp"

namespace tovrick::host {
namespace {

// Everything the driver borrows, with the driver itself last so that it goes first.
struct SystemParts {
    boost::asio::thread_pool probes{2};
    link::SteadyClock clock;
    UnavailableDevices devices;
    UnavailableVirtualDisplays virtual_displays;
    EncoderThreads pipelines{probes};
    platform::X11WindowSystem windows;
    std::optional<HostSessionDriver> driver;
};

}  // namespace

std::shared_ptr<link::SessionDriver> make_system_session_driver(SystemDriverOptions options) {
    auto parts = std::make_shared<SystemParts>();
    DriverServices services;
    UnavailableDevices& d = parts->devices;
    InputInjection* input = options.input ? options.input : &d;
    services.start = StartServices{&d, input, &d, &d, &d, &parts->probes, system_hardware_encoders(),
                                   &host_os_info_once(), {}};
    if (clipboard::HostClipboard* shared = clipboard::process_host_clipboard())
        services.start.clipboard = [shared] { return shared->new_session_clipboard(); };
    services.pipelines = &parts->pipelines;
    services.captures = &process_capture_registry();
    services.displays = process_display_backend();
    services.virtual_displays = &parts->virtual_displays;
    services.windows = &parts->windows;
    services.window_input = &d;
    services.clock = &parts->clock;
    services.terminals_allowed = std::move(options.terminals_allowed);
    services.consent.status = std::move(options.status);
    parts->driver.emplace(std::move(services));
    return std::shared_ptr<link::SessionDriver>(parts, &*parts->driver);
}

}  // namespace tovrick::host
