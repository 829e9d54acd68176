#include "link/console/console_senders.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace tovrick::link {
namespace {

class ConsoleSinkTest : public ::testing::Test {
protected:
    // Everything queued so far, as text or as bytes shown in hex.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        while (auto frame = queue->try_take()) {
            if (const auto* text = std::get_if<std::string>(&frame->payload)) out.push_back(*text);
            else out.push_back("binary " + std::to_string(std::get<SharedBytes>(frame->payload)->size()));
            queue->release(frame->cost);
        }
        return out;
    }

    boost::asio::io_context io;
    std::shared_ptr<ConsoleQueue> queue = std::make_shared<ConsoleQueue>(io.get_executor());
    ConsoleSink sink{queue};
};

TEST_F(ConsoleSinkTest, TheFrameAfterTheLastSlotOverflows) {
    for (std::size_t i = 0; i < kConsoleQueueFrames; ++i) ASSERT_TRUE(queue_console_frame(sink, ConsoleFrame::text("")));
    EXPECT_FALSE(queue->overflowed());
    EXPECT_FALSE(queue_console_frame(sink, ConsoleFrame::text("x")));
    EXPECT_TRUE(queue->overflowed());
}

TEST_F(ConsoleSinkTest, AFrameBeyondTheBudgetLeftOverflowsAndWrittenFramesGiveItBack) {
    const auto big = std::make_shared<const std::vector<std::uint8_t>>(kConsoleQueueBytes - 10);
    ASSERT_TRUE(queue_console_frame(sink, ConsoleFrame::binary(big)));
    ASSERT_TRUE(queue_console_frame(sink, ConsoleFrame::text(std::string(10, 'a'))));
    EXPECT_FALSE(queue->overflowed());
    EXPECT_FALSE(queue_console_frame(sink, ConsoleFrame::text("")));  // an empty frame still costs one byte
    EXPECT_TRUE(queue->overflowed());

    EXPECT_EQ(drain().size(), 2u);
    EXPECT_TRUE(queue_console_frame(sink, ConsoleFrame::binary(big)));
}

TEST_F(ConsoleSinkTest, AfterTheEndFramesFailWithoutOverflow) {
    queue->close();
    EXPECT_FALSE(queue_console_frame(sink, ConsoleFrame::text("{}")));
    EXPECT_FALSE(queue->overflowed());
}

TEST_F(ConsoleSinkTest, RepliesOnlyWithAnId) {
    send_reply(sink, std::nullopt, JsonText{});
    send_reply(sink, std::nullopt, std::unexpected(Problem::of(ProblemKind::NoSession)));
    send_reply(sink, 7, JsonText{});
    send_reply(sink, 8, std::unexpected(Problem::of(ProblemKind::NoSession)));
    EXPECT_EQ(drain(), (std::vector<std::string>{R"({"type":"reply","id":7,"ok":null})",
                                                 R"({"type":"reply","id":8,"err":{"kind":"noSession"}})"}));
}

TEST_F(ConsoleSinkTest, SessionPacketsCarryTheChannelInFrontAndEventsBesideIt) {
    const SessionConsole session(sink, 3);
    ASSERT_TRUE(session.send_packet(std::vector<std::uint8_t>(24, 0x55)));
    ASSERT_TRUE(session.send_event(proto::fs_response::Ok{5}));
    auto frame = queue->try_take();
    const auto& bytes = *std::get<SharedBytes>(frame->payload);
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5)), (std::vector<std::uint8_t>{3, 0, 0, 0, 0x55}));
    EXPECT_EQ(frame->cost, 28u);
    EXPECT_EQ(drain(), (std::vector<std::string>{R"({"type":"event","ch":3,"event":{"type":"fsOk","reqId":5}})"}));
}

TEST_F(ConsoleSinkTest, ServerStatesAreSentOnlyWhenTheyChange) {
    std::vector<ServerState> observed;
    ServerStateNotifier notify(sink, [&](const ServerState& s) { observed.push_back(s); });
    const auto lost = ServerState::disconnected(Problem::server_lost("reset"));
    const auto timeout = ServerState::disconnected(Problem::of(ProblemKind::ServerTimeout));
    const ServerState reports[] = {ServerState::connecting(), ServerState::connected(), ServerState::connected(),
                                   lost, lost, timeout, ServerState::connecting()};
    for (const auto& s : reports) notify(s);
    EXPECT_EQ(observed.size(), std::size(reports));
    EXPECT_EQ(drain(), (std::vector<std::string>{
                           R"({"type":"server","state":{"state":"connected"}})",
                           R"({"type":"server","state":{"state":"disconnected","reason":{"kind":"serverLost","detail":"reset"}}})",
                           R"({"type":"server","state":{"state":"disconnected","reason":{"kind":"serverTimeout"}}})",
                           R"({"type":"server","state":{"state":"connecting"}})",
                       }));
    on_host_online(sink, 123456789);
    EXPECT_EQ(drain(), (std::vector<std::string>{R"({"type":"hostOnline","code":123456789})"}));
}

}  // namespace
}  // namespace tovrick::link
