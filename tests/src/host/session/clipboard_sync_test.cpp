#include "host/session/clipboard_sync.hpp"

#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "session_rig.hpp"

namespace tovrick::host {
namespace {

namespace hm = proto::host_msg;
namespace cc = link::clipboard_content;

TEST(ClipboardSync, OnlyTheHostsTextReachesTheController) {
    testing::SessionRig rig;
    auto clipboard = std::make_unique<testing::RecordingClipboard>();
    clipboard->changes = {cc::Text{"copied on the host"}, cc::Payload{{0x89, 'P', 'N', 'G'}},
                          cc::Files{{"/home/u/a.txt"}}, cc::Text{"again"}};
    rig.session.clipboard = std::move(clipboard);
    for (int tick = 0; tick < 5; ++tick) send_clipboard_change(rig.session);
    EXPECT_EQ(rig.drain(), (std::vector<proto::HostMsg>{hm::Clipboard{"copied on the host"}, hm::Clipboard{"again"}}));
}

TEST(ClipboardSync, AClipboardTextTheQueueRefusesIsDroppedWithAWarning) {
    testing::SessionRig rig;
    trace::Capture capture(trace::Level::warn);
    auto clipboard = std::make_unique<testing::RecordingClipboard>();
    clipboard->changes = {cc::Text{"refused"}};
    rig.session.clipboard = std::move(clipboard);
    rig.fill_queue(hm::Clipboard{std::string(1 << 20, 'x')});
    rig.fill_queue(hm::Clipboard{"x"});
    send_clipboard_change(rig.session);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].message.starts_with("dropped a clipboard update: ")) << events[0].message;
    EXPECT_EQ(*events[0].field("session_id"), "7");
    const auto sent = rig.drain();
    EXPECT_EQ(std::ranges::count(sent, proto::HostMsg{hm::Clipboard{"refused"}}), 0);
    EXPECT_FALSE(sent.empty());
}

}  // namespace
}  // namespace tovrick::host
