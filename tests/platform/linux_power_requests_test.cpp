#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <thread>

#include "../src/host/capture/xvfb_server.hpp"
#include "platform/power_request/linux_power_requests.hpp"

namespace tovrick::platform {
namespace {

using namespace std::chrono_literals;

// Records the sleep locks taken and how many are still held.
struct RecordingLogind final : Logind {
    std::vector<std::string> reasons;
    std::shared_ptr<int> held = std::make_shared<int>(0);
    struct Lock final : SleepInhibitor {
        std::shared_ptr<int> held;
        explicit Lock(std::shared_ptr<int> h) : held(std::move(h)) { ++*held; }
        ~Lock() override { --*held; }
    };
    Result<std::unique_ptr<SleepInhibitor>> inhibit_sleep(std::string_view why) override {
        reasons.emplace_back(why);
        return std::make_unique<Lock>(held);
    }
    Result<void> lock_session() override { return {}; }
    Result<bool> locked_hint() override { return false; }
};

TEST(LinuxPowerRequest, TheSystemRequestHoldsOneSleepLockUntilCleared) {
    RecordingLogind logind;
    LinuxPowerRequests power(logind, ":65000");  // no X server there
    power.wake_display();  // nothing to wake: no error, no crash
    {
        auto request = power.create_request("Tovrick: a remote terminal is open");
        ASSERT_TRUE(request);
        EXPECT_FALSE((*request)->set(PowerRequestType::display_required));
        ASSERT_TRUE((*request)->set(PowerRequestType::system_required));
        ASSERT_TRUE((*request)->set(PowerRequestType::system_required));
        EXPECT_EQ(logind.reasons, std::vector<std::string>{"Tovrick: a remote terminal is open"});
        EXPECT_EQ(*logind.held, 1);
        (*request)->clear(PowerRequestType::system_required);
        EXPECT_EQ(*logind.held, 0);
        ASSERT_TRUE((*request)->set(PowerRequestType::system_required));
    }
    EXPECT_EQ(*logind.held, 0);  // the request's release gives the lock back
}

// The screen saver's state as another client of the server sees it.
int saver_state(Display* d) {
    XScreenSaverInfo info{};
    XScreenSaverQueryInfo(d, DefaultRootWindow(d), &info);
    return info.state;
}

TEST(X11PowerRequest, TheDisplayRequestHoldsTheScreenSaverOff) {
    host::testing::XvfbServer server("320x240x24");
    ASSERT_TRUE(server.ready());
    Display* observer = XOpenDisplay(server.name().c_str());
    ASSERT_NE(observer, nullptr);
    XSetScreenSaver(observer, 1, 0, DontPreferBlanking, AllowExposures);
    XSync(observer, False);

    RecordingLogind logind;
    LinuxPowerRequests power(logind, server.name());
    auto request = power.create_request("Tovrick: a remote session is active");
    ASSERT_TRUE(request);
    ASSERT_TRUE((*request)->set(PowerRequestType::display_required));
    power.wake_display();

    // With a one-second timeout the saver would be on well before this; a slow server
    // can only make it later, so this never fails while the request holds.
    std::this_thread::sleep_for(3s);
    EXPECT_NE(saver_state(observer), ScreenSaverOn);

    (*request)->clear(PowerRequestType::display_required);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (saver_state(observer) != ScreenSaverOn && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(saver_state(observer), ScreenSaverOn);
    XCloseDisplay(observer);
}

}  // namespace
}  // namespace tovrick::platform
