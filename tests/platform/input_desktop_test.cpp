#include "platform/input_desktop/input_desktop.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tovrick::platform {
namespace {

// Each case runs on a fresh thread: the attached desktop belongs to the thread.
template <class F>
void on_new_thread(F body) {
    std::thread(body).join();
}

TEST(InputDesktop, ThreadsFollowTheInputDesktopAndOnlyDefaultCountsAsOrdinary) {
    on_new_thread([] {
        EXPECT_TRUE(switch_to_input_desktop());
        EXPECT_TRUE(on_default_input_desktop());
    });
    on_new_thread([] {
        simulate_input_desktop("Winlogon");  // the lock screen
        EXPECT_FALSE(on_default_input_desktop());  // still attached to Default, but input goes elsewhere
        EXPECT_FALSE(switch_to_input_desktop());
        EXPECT_TRUE(switch_to_input_desktop());
        EXPECT_FALSE(on_default_input_desktop());

        simulate_input_desktop(std::nullopt);  // unlocked
        EXPECT_FALSE(on_default_input_desktop());
        EXPECT_FALSE(switch_to_input_desktop());  // moved back
        EXPECT_TRUE(on_default_input_desktop());
    });
    on_new_thread([] {
        simulate_input_desktop("DEFAULT");
        EXPECT_FALSE(switch_to_input_desktop());
        EXPECT_TRUE(on_default_input_desktop());
        simulate_input_desktop(std::nullopt);
    });
}

}  // namespace
}  // namespace tovrick::platform
