#pragma once

// The session driver with this machine's parts: the X11 displays, windows and clipboard, one
// encoder thread per stream, and unavailable devices where this build has none.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "host/session/session_devices.hpp"
#include "link/host/host_status.hpp"
#include "link/host/session/host_session.hpp"

namespace tovrick::host {

struct SystemDriverOptions {
    std::function<bool()> terminals_allowed;  // none: remote terminals are off
    link::HostStatusHandle status;            // where consent requests and controllers are shown
    InputInjection* input = nullptr;          // none: this build injects nothing; outlives the driver
};

// Lives as long as the returned pointer.
std::shared_ptr<link::SessionDriver> make_system_session_driver(SystemDriverOptions options = {});

}  // namespace tovrick::host
