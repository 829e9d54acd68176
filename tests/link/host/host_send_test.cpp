#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <vector>

#include "link/host/session/file_sink.hpp"
#include "link/host/session/host_send.hpp"
#include "link/host/session/media_moved.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
namespace hm = proto::host_msg;

struct QueueFixture {
    asio::io_context io;
    std::shared_ptr<SessionQueue> queue = std::make_shared<SessionQueue>(io.get_executor());
    std::optional<SessionQueueHandle> handle{SessionQueueHandle(queue)};

    std::vector<proto::HostMsg> taken;
    bool started = false;

    // What the control class's writer took since the last call, decoded as the
    // controller would. One taker for the fixture's life: it waits between calls.
    std::vector<proto::HostMsg> drain() {
        if (!started) {
            started = true;
            asio::co_spawn(
                io,
                [this]() -> asio::awaitable<void> {
                    while (auto frame = co_await take_session_frame(*queue, FrameClass::Control)) {
                        const auto& bytes = **frame;
                        auto decoded = proto::decode_host_msg(std::span(bytes).subspan(4));
                        if (auto* msg = std::get_if<proto::HostMsg>(&decoded)) taken.push_back(std::move(*msg));
                    }
                },
                asio::detached);
        }
        io.poll();
        return std::exchange(taken, {});
    }
};

TEST(SendTerminalFailed, AnswersOpenAndInputOnly) {
    QueueFixture f;
    const std::vector<proto::TermRequest> requests{
        proto::term_request::Open{3, {80, 24}, std::nullopt}, proto::term_request::Input{4, {}},
        proto::term_request::Resize{5, {80, 24}}, proto::term_request::Ack{6, 0}, proto::term_request::Close{7}};
    for (const auto& r : requests) send_terminal_failed(*f.handle, r);

    const auto sent = f.drain();
    std::vector<proto::HostMsg> expected;
    for (std::uint32_t id : {3u, 4u})
        expected.push_back(hm::Terminal{proto::term_event::Failed{id, proto::TermErrorValue::unavailable, std::nullopt}});
    EXPECT_EQ(sent, expected);
}

TEST(FileSink, DeliversUntilDetachedAndReportsAFullQueue) {
    QueueFixture f;
    FileSink sink(*f.handle);
    const proto::FileMsg cancel = proto::file_msg::Cancel{9};
    for (std::size_t i = 0; i < kMaxOrderedFrames; ++i) ASSERT_TRUE(sink.deliver_file_msg(cancel)) << i;
    EXPECT_FALSE(sink.deliver_file_msg(cancel));  // 32 frames wait

    EXPECT_EQ(f.drain().size(), kMaxOrderedFrames);
    EXPECT_TRUE(sink.deliver_file_msg(cancel));  // room again
    EXPECT_EQ(f.drain(), std::vector<proto::HostMsg>{hm::Files{cancel}});

    sink.detach_file_sink();
    EXPECT_FALSE(sink.deliver_file_msg(cancel));
    EXPECT_TRUE(f.drain().empty());
}

TEST(FileSink, DetachLetsTheQueueEnd) {
    QueueFixture f;
    FileSink sink(*f.handle);
    f.handle.reset();
    bool ended = false;
    asio::co_spawn(
        f.io,
        [&]() -> asio::awaitable<void> {
            while (co_await take_session_frame(*f.queue, FrameClass::Control)) {
            }
            ended = true;
        },
        asio::detached);
    f.io.poll();
    EXPECT_FALSE(ended);  // the sink still holds a producer's handle
    sink.detach_file_sink();
    f.io.poll();
    EXPECT_TRUE(ended);
}

struct RecordingResets final : MediaFeedback {
    std::vector<bool> resets;
    void ack(std::uint8_t, std::uint32_t, std::uint64_t) override {}
    bool lost(std::uint8_t, std::uint32_t) override { return false; }
    void report(std::uint8_t, std::uint32_t, std::uint32_t) override {}
    void reset_flow_windows(bool full) override { resets.push_back(full); }
};

TEST(MediaMoved, RestartsTheFlowWindowsAndAsksForAKeyframeWhenThePathChanged) {
    asio::io_context io;
    auto commands = std::make_shared<SessionCommands>(io.get_executor(), kSessionCommandPlaces);
    ReceiveOutlets outlets;
    const SessionCommand keyframe{session_command::Keyframe{std::nullopt, 0}};

    media_moved(outlets, commands, true);  // before the driver installed the flow feedback
    auto flows = std::make_shared<RecordingResets>();
    ASSERT_TRUE(outlets.feedback.fill(flows));
    media_moved(outlets, commands, false);
    media_moved(outlets, commands, true);
    media_moved(outlets, commands, true);  // the channel is full: nothing more is posted
    EXPECT_EQ(flows->resets, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(commands->size(), 2u);
    EXPECT_EQ(commands->try_pop(), keyframe);
    EXPECT_EQ(commands->try_pop(), keyframe);

    commands.reset();  // the driver is gone
    media_moved(outlets, commands, true);
    EXPECT_EQ(flows->resets.size(), 4u);
}

struct NoDatagrams final : PathConnection {
    Result<void> send_datagram(SharedBytes) override { return {}; }
};

// What the direct-path task tells the session driver: one notice per loss of the direct
// path, none for a plain switch, and never a wait once the 64 places are taken.
TEST(DirectPathNotices, OneNoticePerLossAndTheTaskNeverWaitsForTheDriver) {
    asio::io_context io;
    auto notices = std::make_shared<DirectPathNotices>(io.get_executor(), kDirectNoticePlaces);
    std::vector<bool> announced;
    const DirectHostInputs in{.addresses = {},
                              .hub = nullptr,
                              .send = [&](const proto::HostMsg& m) -> Result<void> {
                                  announced.push_back(std::get<hm::MediaPath>(m).direct);
                                  return {};
                              },
                              .media_lost = notify_direct_lost(notices),
                              .paths = std::make_shared<SessionPaths>(std::make_shared<NoDatagrams>()),
                              .sealing = nullptr,
                              .lanes = LaneSenders(nullptr),
                              .answers = nullptr,
                              .echoes = nullptr,
                              .start = nullptr,
                              .clock = nullptr};

    announce_media_path(in, false, false);
    EXPECT_EQ(notices->size(), 0u);
    announce_media_path(in, false, true);
    EXPECT_EQ(notices->size(), 1u);
    for (int i = 0; i < 70; ++i) announce_media_path(in, false, true);
    EXPECT_EQ(notices->size(), kDirectNoticePlaces);
    EXPECT_EQ(announced.size(), 72u);
    EXPECT_EQ(notices->try_pop(), DirectPathLost{});
    announce_media_path(in, false, true);  // room again after the driver took one
    EXPECT_EQ(notices->size(), kDirectNoticePlaces);
}

}  // namespace
}  // namespace tovrick::link
