/*
 * Holds the process-wide power objects, each built on first use.
 */
#include "host/power/session_power.hpp"
#include "platform/power_request/linux_power_requests.hpp"

namespace tovrick::host {

platform::PowerRequests& system_power_requests() {
    static platform::LinuxPowerRequests power(platform::system_logind(), {});
    return power;
}

DisplayRequest& display_request() {
    // Fetching the power object first makes it outlive this reference to it.
    static DisplayRequest request(system_power_requests());
    return request;
}

}  // namespace tovrick::host
