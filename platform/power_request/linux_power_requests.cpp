#include "platform/power_request/linux_power_requests.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>
#include <optional>

#include "platform/x11_capture/x11_connection.hpp"

namespace tovrick::platform {
namespace {

// The screen saver stays suspended only while the connection that asked lives.
class DisplayHold {
public:
    static Result<DisplayHold> take(const std::string& name) {
        auto broken = std::make_unique<bool>(false);
        auto display = connect_x11(name, broken.get());
        if (!display) return std::unexpected(display.error());
        Display* d = display->get();
        int event = 0, error = 0;
        if (!XScreenSaverQueryExtension(d, &event, &error)) return fail("the X server has no screen saver extension");
        XScreenSaverSuspend(d, True);
        bool dpms_was_on = false;
        if (DPMSQueryExtension(d, &event, &error) && DPMSCapable(d)) {
            CARD16 level = 0;
            BOOL on = False;
            if (DPMSInfo(d, &level, &on) && on) {
                dpms_was_on = true;
                DPMSDisable(d);
            }
        }
        XSync(d, False);
        return DisplayHold(std::move(*display), std::move(broken), dpms_was_on);
    }

    DisplayHold(DisplayHold&&) noexcept = default;
    DisplayHold& operator=(DisplayHold&&) noexcept = default;
    ~DisplayHold() {
        if (!display_ || *broken_) return;
        Display* d = display_.get();
        XScreenSaverSuspend(d, False);
        if (dpms_was_on_) DPMSEnable(d);
        XSync(d, False);
    }

private:
    DisplayHold(DisplayPtr display, std::unique_ptr<bool> broken, bool dpms_was_on)
        : broken_(std::move(broken)), display_(std::move(display)), dpms_was_on_(dpms_was_on) {}

    // Declared first so that it outlives the connection that may set it.
    std::unique_ptr<bool> broken_;
    DisplayPtr display_;
    bool dpms_was_on_ = false;
};

class LinuxPowerRequest final : public PowerRequest {
public:
    LinuxPowerRequest(Logind& logind, std::string x_display, std::string reason)
        : logind_(logind), x_display_(std::move(x_display)), reason_(std::move(reason)) {}

    Result<void> set(PowerRequestType type) override {
        if (type == PowerRequestType::system_required) {
            if (awake_) return {};
            auto inhibitor = logind_.inhibit_sleep(reason_);
            if (!inhibitor) return std::unexpected(inhibitor.error());
            awake_ = std::move(*inhibitor);
            return {};
        }
        if (display_) return {};
        auto hold = DisplayHold::take(x_display_);
        if (!hold) return std::unexpected(hold.error());
        display_.emplace(std::move(*hold));
        return {};
    }

    void clear(PowerRequestType type) override {
        if (type == PowerRequestType::system_required)
            awake_.reset();
        else
            display_.reset();
    }

private:
    Logind& logind_;
    std::string x_display_;
    std::string reason_;
    std::unique_ptr<SleepInhibitor> awake_;
    std::optional<DisplayHold> display_;
};

}  // namespace

Result<std::unique_ptr<PowerRequest>> LinuxPowerRequests::create_request(std::string_view reason) {
    return std::make_unique<LinuxPowerRequest>(logind_, x_display_, std::string(reason));
}

void LinuxPowerRequests::wake_display() {
    bool broken = false;
    auto display = connect_x11(x_display_, &broken);
    if (!display) return;
    Display* d = display->get();
    int event = 0, error = 0;
    if (DPMSQueryExtension(d, &event, &error) && DPMSCapable(d)) DPMSForceLevel(d, DPMSModeOn);
    XResetScreenSaver(d);
    XSync(d, False);
}

}  // namespace tovrick::platform
