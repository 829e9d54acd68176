// One application window shared from a real X server: listed with its title, captured
// through Composite, encoded with OpenH264 (the packets decode with ffmpeg to the
// window's contents), and followed while it is minimised, restored and destroyed.

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "../capture/xvfb_server.hpp"
#include "../encoder/ffmpeg_tools.hpp"
#include "host/application/application_windows.hpp"
#include "host/capture/x11_window_backend.hpp"
#include "pipeline_rig.hpp"

// Last: Xlib's macros would rename our types.
#include "../capture/test_windows.hpp"

namespace tovrick::host {
namespace {

using V = ApplicationsStateValue;

class RecordedApplications {
public:
    HostMsgSink sink() {
        return [this](const proto::HostMsg& m) -> Result<void> {
            const std::lock_guard lock(mutex_);
            sent_.push_back(std::get<proto::host_msg::Applications>(m));
            return {};
        };
    }
    proto::host_msg::Applications last() {
        const std::lock_guard lock(mutex_);
        return sent_.empty() ? proto::host_msg::Applications{} : sent_.back();
    }

private:
    std::mutex mutex_;
    std::vector<proto::host_msg::Applications> sent_;
};

std::vector<std::string> titles(const proto::host_msg::Applications& m) {
    std::vector<std::string> out;
    for (const auto& w : m.windows) out.push_back(w.title);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(XvfbWindowSharing, AChosenWindowIsStreamedAndFollowedUntilItIsDestroyed) {
    testing::XvfbServer xvfb("640x480x24");
    ASSERT_TRUE(xvfb.ready());
    testing::TestWindows windows(xvfb.name());
    ASSERT_TRUE(windows.ok());
    const Window canvas = windows.create(
        {.net_wm_name = "Shared canvas", .pid = 3333, .rgb = 0, .x = 50, .y = 60, .width = 320, .height = 240});
    windows.create({.net_wm_name = "Other", .pid = 3334, .x = 400, .y = 300});
    windows.fill(canvas, 0, 0, 160, 240, 0xFF0000);
    windows.fill(canvas, 160, 0, 160, 240, 0x0000FF);

    auto backend = std::make_shared<X11Windows>(xvfb.name());
    testing::PipelineRig rig(nullptr, backend);
    rig.hardware->open_fails = true;
    rig.use_openh264 = true;
    link::ManualClock clock;
    RecordedApplications sent;
    ApplicationWindows app{
        ApplicationSeams{&backend->window_system(), sent.sink(), rig.flow, rig.blocking.get_executor(), &clock}};
    auto run = [&](boost::asio::awaitable<Result<void>> task) {
        return boost::asio::co_spawn(rig.io, std::move(task), boost::asio::use_future).get();
    };

    ASSERT_TRUE(run(app.start_window_stream(ApplicationsState(V::choose))));
    EXPECT_EQ(titles(sent.last()), (std::vector<std::string>{"Other", "Shared canvas"}));
    const auto& list = app.window_list();
    const auto entry = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.handle == canvas; });
    ASSERT_NE(entry, list.end());
    EXPECT_EQ(entry->description.width, 320u);

    // What the driver does once the controller picks the window.
    auto shared = std::make_shared<SharedWindow>(entry->handle, entry->process);
    rig.start(testing::quality(30, 4000), CaptureTarget{0, shared});
    app.share({shared, entry->description, ApplicationsState(V::inactive),
               std::make_unique<PipelineWindowStream>(std::move(rig.handle), rig.blocking), nullptr, clock.now()},
              5);

    // The stream's newest picture shows the window: red on the left, blue on the right.
    const testing::H264File file("xvfb_window_sharing_test");
    auto newest_picture = [&] {
        std::vector<std::uint8_t> stream;
        for (const auto& packet : rig.packets_now()) {
            const auto header = testing::header_of(packet);
            EXPECT_EQ(header[8] | header[9] << 8, 320);
            EXPECT_EQ(header[10] | header[11] << 8, 240);
            stream.insert(stream.end(), packet.begin() + 4 + static_cast<std::ptrdiff_t>(header.size()),
                          packet.end());
        }
        file.write(stream);
        const std::string all = file.pictures_rgb();
        constexpr std::size_t kPicture = 320 * 240 * 3;
        return all.size() >= kPicture ? all.substr(all.size() - kPicture) : std::string();
    };
    auto shows_halves = [](const std::string& rgb) {
        if (rgb.empty()) return false;
        const auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(rgb[(y * 320 + x) * 3 + c]); };
        return at(80, 120, 0) > 220 && at(80, 120, 2) < 35 && at(240, 120, 2) > 220 && at(240, 120, 0) < 35;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool halves = false;
    while (!halves && std::chrono::steady_clock::now() < deadline)
        if (rig.wait_packets(rig.packets_now().size() + 1)) halves = shows_halves(newest_picture());
    EXPECT_TRUE(halves);
    EXPECT_TRUE(shared->delivered);

    struct Step {
        const char* what;
        std::function<void()> change;
        V state;
    };
    const std::vector<Step> steps{
        {"focused", [&] { windows.focus(canvas); }, V::active},
        {"minimised", [&] { windows.minimise(canvas); }, V::minimized},
        {"restored in the background", [&] { windows.restore(canvas); }, V::inactive},
        {"destroyed", [&] { windows.destroy(canvas); }, V::closed},
    };
    for (const Step& step : steps) {
        step.change();
        ASSERT_TRUE(run(app.list_shareable_windows())) << step.what;
        EXPECT_EQ(sent.last().state, ApplicationsState(step.state)) << step.what;
    }
    // Back to the list, without the window; its stream has ended.
    EXPECT_EQ(titles(sent.last()), (std::vector<std::string>{"Other"}));
    EXPECT_EQ(app.shared(), nullptr);
    EXPECT_TRUE(rig.registry.wait_for_threads(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace tovrick::host
