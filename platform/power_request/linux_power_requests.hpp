#pragma once

// Power requests of a Linux desktop: the system request takes the login manager's sleep
// lock, the display request suspends the X screen saver and switches DPMS off on the
// session's X display, each for as long as the request holds it.

#include <string>

#include "platform/logind/logind.hpp"
#include "platform/power_request/power_request.hpp"

namespace tovrick::platform {

class LinuxPowerRequests final : public PowerRequests {
public:
    // An empty display name means $DISPLAY.
    LinuxPowerRequests(Logind& logind, std::string x_display) : logind_(logind), x_display_(std::move(x_display)) {}

    Result<std::unique_ptr<PowerRequest>> create_request(std::string_view reason) override;
    void wake_display() override;

private:
    Logind& logind_;
    std::string x_display_;
};

}  // namespace tovrick::platform
