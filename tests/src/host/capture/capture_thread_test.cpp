#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>

#include "base/trace_capture.hpp"
#include "host/capture/capture_registry.hpp"
#include "manual_capture_clock.hpp"
#include "synthetic_display.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using testing::ManualCaptureClock;
using testing::SyntheticDisplays;

// The spacing of pictures that come as soon as the thread asks: each deadline advances
// by the interval less 1/64 of it.
std::chrono::nanoseconds early_spacing(std::chrono::nanoseconds interval) { return interval - interval / 64; }

int threads_named(const std::string& name) {
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    ::closedir(tasks);
    return count;
}

// One registry on virtual time over two synthetic displays.
struct CaptureRig {
    ~CaptureRig() {
        clock->run_free();
        handles.clear();
        EXPECT_TRUE(registry.wait_for_threads(20s));
    }

    // Lets the thread take `n` more pictures and returns the last spacings between them.
    std::vector<std::chrono::nanoseconds> spacings_after(int n) {
        for (int i = 0; i < n; ++i) EXPECT_TRUE(clock->advance());
        EXPECT_TRUE(clock->wait_sleeping());
        std::lock_guard lock(displays->log.mutex);
        const auto& times = displays->log.acquires;
        std::vector<std::chrono::nanoseconds> out;
        for (std::size_t i = times.size() >= 4 ? times.size() - 3 : 1; i < times.size(); ++i)
            out.push_back(times[i] - times[i - 1]);
        return out;
    }

    std::size_t acquires() {
        std::lock_guard lock(displays->log.mutex);
        return displays->log.acquires.size();
    }

    std::shared_ptr<ManualCaptureClock> clock = std::make_shared<ManualCaptureClock>();
    std::shared_ptr<SyntheticDisplays> displays = std::make_shared<SyntheticDisplays>(*clock, 2);
    CaptureRegistry registry{clock, displays};
    std::vector<CaptureHandle> handles;
};

class CaptureThread : public ::testing::Test, protected CaptureRig {};

TEST_F(CaptureThread, ConsumersOfOneDisplayShareOneThreadPacedAtTheHighestRate) {
    handles.push_back(registry.spawn_capture_thread({0}, 30, false));
    handles.push_back(registry.spawn_capture_thread({0}, 60, false));
    EXPECT_EQ(handles[0].slot(), handles[1].slot());
    EXPECT_NE(handles[0].consumer_id(), handles[1].consumer_id());
    EXPECT_EQ(capture_thread_name(0), "tovrick-capture-0");

    for (auto spacing : spacings_after(8)) EXPECT_EQ(spacing, early_spacing(1'000'000'000ns / 60));
    EXPECT_EQ(displays->log.opens.load(), 1);
    EXPECT_EQ(threads_named(capture_thread_name(0).substr(0, 15)), 1);

    handles.pop_back();
    for (auto spacing : spacings_after(8)) EXPECT_EQ(spacing, early_spacing(1'000'000'000ns / 30));

    registry.set_capture_fps(handles[0], 10);
    for (auto spacing : spacings_after(8)) EXPECT_EQ(spacing, early_spacing(100ms));
}

TEST(CaptureThreadRates, RatesBelowTwoPaceAtOnePictureASecond) {
    for (std::uint8_t fps : {0, 1}) {
        CaptureRig rig;
        rig.handles.push_back(rig.registry.spawn_capture_thread({1}, fps, false));
        for (auto spacing : rig.spacings_after(4)) EXPECT_EQ(spacing, early_spacing(1s)) << int(fps);
    }
}

TEST_F(CaptureThread, MissingDisplayIsRetriedWithSparseWarningsAndALastError) {
    trace::Capture logs;
    handles.push_back(registry.spawn_capture_thread({3}, 30, false));
    FrameSlot& slot = *handles[0].slot();
    auto last_error = [&] {
        std::lock_guard lock(slot.mutex);
        return slot.state.last_error;
    };
    ASSERT_TRUE(clock->wait_sleeping());  // attempt 1 failed
    for (int attempt = 2; attempt <= 3; ++attempt) ASSERT_TRUE(clock->advance() && clock->wait_sleeping());
    EXPECT_EQ(last_error(), std::nullopt);
    ASSERT_TRUE(clock->advance() && clock->wait_sleeping());  // attempt 4
    EXPECT_EQ(last_error(), "display 3 doesn't exist");
    for (int attempt = 5; attempt <= 41; ++attempt) ASSERT_TRUE(clock->advance() && clock->wait_sleeping());

    const auto warnings = logs.with_message("can't open capture: display 3 doesn't exist");
    ASSERT_EQ(warnings.size(), 3u);  // attempts 1, 20 and 40
    EXPECT_EQ(warnings[0].level, trace::Level::warn);
    EXPECT_EQ(*warnings[0].field("screen"), "3");
    EXPECT_EQ(displays->log.opens.load(), 0);
    std::lock_guard lock(slot.mutex);
    EXPECT_FALSE(slot.state.frame);
}

TEST_F(CaptureThread, ReleasingTheLastHandleEndsTheThreadAtItsNextCheck) {
    trace::Capture logs;
    handles.push_back(registry.spawn_capture_thread({0}, 30, false));
    handles.push_back(registry.spawn_capture_thread({0}, 60, false));
    ASSERT_TRUE(clock->advance() && clock->wait_sleeping());
    handles.pop_back();
    ASSERT_TRUE(clock->advance() && clock->wait_sleeping());
    EXPECT_FALSE(registry.wait_for_threads(0s));

    const std::size_t before = acquires();
    handles.clear();
    ASSERT_TRUE(clock->advance());
    EXPECT_TRUE(registry.wait_for_threads(20s));
    EXPECT_LE(acquires(), before + 1);
    EXPECT_EQ(logs.with_message("capture stopped").size(), 1u);

    // A new join after the end starts a fresh capture.
    handles.push_back(registry.spawn_capture_thread({0}, 30, false));
    ASSERT_TRUE(clock->wait_sleeping());
    EXPECT_EQ(displays->log.opens.load(), 2);
}

TEST_F(CaptureThread, FailedAcquireReopensTheSource) {
    trace::Capture logs;
    displays->log.fail_acquires = 1;
    handles.push_back(registry.spawn_capture_thread({0}, 30, false));
    ASSERT_TRUE(clock->wait_sleeping());  // the 50 ms pause
    ASSERT_TRUE(clock->advance() && clock->wait_sleeping());
    EXPECT_EQ(displays->log.opens.load(), 2);
    EXPECT_EQ(logs.with_message("capture interrupted, reopening: the synthetic display went away").size(), 1u);
    std::lock_guard lock(handles[0].slot()->mutex);
    EXPECT_EQ(handles[0].slot()->state.frame_seq, 1u);
}

TEST_F(CaptureThread, CursorFrameIsClearedOnceNoConsumerDrawsTheCursor) {
    handles.push_back(registry.spawn_capture_thread({0}, 30, false));
    handles.push_back(registry.spawn_capture_thread({0}, 30, true));
    FrameSlot& slot = *handles[0].slot();
    ASSERT_TRUE(clock->advance() && clock->wait_sleeping());
    {
        std::lock_guard lock(slot.mutex);
        EXPECT_TRUE(slot.state.cursor_frame);
    }
    handles.pop_back();
    ASSERT_TRUE(clock->advance() && clock->wait_sleeping());
    std::lock_guard lock(slot.mutex);
    EXPECT_FALSE(slot.state.cursor_frame);
    EXPECT_GE(slot.state.cursor_frame_seq, 1u);
    std::lock_guard log(displays->log.mutex);
    EXPECT_FALSE(displays->log.draw_flags.back());
}

TEST(CaptureThreadRealTime, ReleaseWhileWaitingEndsTheThread) {
    auto clock = std::make_shared<SteadyCaptureClock>();
    auto displays = std::make_shared<SyntheticDisplays>(*clock, 1);
    CaptureRegistry registry{clock, displays};
    CaptureHandle handle = registry.spawn_capture_thread({0}, 30, false);
    FrameSlot& slot = *handle.slot();
    {
        std::unique_lock lock(slot.mutex);
        slot.wait_for_publication(lock, 0, 20s);
        EXPECT_GE(slot.state.frame_seq, 1u);
    }
    handle.release();
    EXPECT_FALSE(handle);
    EXPECT_TRUE(registry.wait_for_threads(20s));
}

}  // namespace
}  // namespace tovrick::host
