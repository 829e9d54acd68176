#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/trace_capture.hpp"
#include "link/queue/command_queue.hpp"

namespace tovrick::link::test {
namespace {

namespace ev = proto::input_event;
namespace msg = proto::controller_msg;
using proto::ControllerMsg;
using proto::InputEvent;

ControllerMsg decode(const SharedFrame& frame) {
    auto decoded = proto::decode_controller_msg(std::span(*frame).subspan(4));
    EXPECT_TRUE(std::holds_alternative<ControllerMsg>(decoded));
    return std::get<ControllerMsg>(decoded);
}

msg::Input input(std::uint64_t t, std::vector<InputEvent> events) { return {t, std::move(events)}; }

ControllerMsg settings(std::uint8_t fps) {
    return msg::Settings{{.fps = fps, .bitrate_kbps = 1000, .max_short = 720, .adaptive = false, .codec = {}}};
}

struct CommandQueueTest : ::testing::Test {
    boost::asio::io_context io;
    std::uint64_t now_us = 5'000'000;
    CommandQueue queue{io.get_executor(), [this] { return now_us; }};

    void push(ControllerMsg message) { ASSERT_TRUE(push_command(queue, std::move(message))); }

    // Everything the writer would take now, decoded.
    std::vector<ControllerMsg> drain() {
        std::vector<ControllerMsg> out;
        while (auto taken = take_command_frame(queue).frame) out.push_back(decode(taken));
        return out;
    }
    std::size_t entries() {
        return queue.with_lock([](const CommandQueueState& s) { return s.entries.size(); });
    }
};

TEST_F(CommandQueueTest, AThousandDeltasWhileTheWriterWaitsBecomeOneEntryOfTheFirstInstant) {
    for (int i = 0; i < 1000; ++i) {
        push(input(100 + i, {ev::MouseDelta{3, -2}}));
        now_us += 1000;
    }
    const auto enqueued = queue.with_lock([](const CommandQueueState& s) { return s.entries.front().enqueued; });
    EXPECT_EQ(enqueued, 5'000'000u);
    EXPECT_EQ(drain(), (std::vector<ControllerMsg>{input(100, {ev::MouseDelta{3000, -2000}})}));
}

TEST_F(CommandQueueTest, MergesSaturateAndKeepTheHostsLastWord) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* name;
        std::vector<msg::Input> pushed;  // each its own push
        std::vector<ControllerMsg> taken;
    };
    const ev::Gamepad pad1a{.pad = 1, .buttons = 4, .left_x = 100};
    const ev::Gamepad pad1b{.pad = 1, .buttons = 4, .left_x = 200};
    const ev::Gamepad pad1c{.pad = 1, .buttons = 5, .left_x = 300};
    const std::vector<Case> cases{
        {"deltas saturate upwards", {input(1, {ev::MouseDelta{kMax - 1, 0}}), input(2, {ev::MouseDelta{5, 0}})},
         {input(1, {ev::MouseDelta{kMax, 0}})}},
        {"deltas saturate downwards", {input(1, {ev::MouseDelta{0, kMin + 1}}), input(2, {ev::MouseDelta{0, -5}})},
         {input(1, {ev::MouseDelta{0, kMin}})}},
        {"deltas inside one message", {input(1, {ev::MouseDelta{1, 1}, ev::MouseDelta{kMax, kMin}})},
         {input(1, {ev::MouseDelta{kMax, kMin + 1}})}},
        {"moves keep the newest", {input(1, {ev::MouseMove{0.1f, 0.2f, 0}}), input(2, {ev::MouseMove{0.5f, 0.6f, 1}})},
         {input(2, {ev::MouseMove{0.5f, 0.6f, 1}})}},
        {"pads with equal buttons merge", {input(1, {pad1a}), input(2, {pad1b})}, {input(2, {pad1b})}},
        {"pads with other buttons stay", {input(1, {pad1a}), input(2, {pad1c})}, {input(1, {pad1a}), input(2, {pad1c})}},
        {"a key between deltas separates them",
         {input(1, {ev::MouseDelta{1, 0}}), input(2, {ev::Key{"KeyA", true}}), input(3, {ev::MouseDelta{1, 0}})},
         {input(1, {ev::MouseDelta{1, 0}}), input(2, {ev::Key{"KeyA", true}}), input(3, {ev::MouseDelta{1, 0}})}},
        {"an input without events is not queued", {input(1, {})}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& m : c.pushed) push(m);
        EXPECT_EQ(drain(), c.taken);
    }
}

TEST_F(CommandQueueTest, SettingsTakeOneSlotThatGoesFirst) {
    push(settings(30));
    for (int i = 0; i < 50; ++i) push(input(i, {ev::Key{"KeyA", i % 2 == 0}}));
    push(settings(60));
    EXPECT_EQ(entries(), 50u);
    const auto taken = drain();
    ASSERT_EQ(taken.size(), 51u);
    EXPECT_EQ(taken.front(), settings(60));
}

TEST_F(CommandQueueTest, LongInputIsCutIntoBatchesWithinTheBudget) {
    std::vector<InputEvent> buttons(1100, ev::MouseButton{{}, true});
    push(input(77, buttons));
    auto taken = drain();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(std::get<msg::Input>(taken[0]), input(77, std::vector<InputEvent>(1022, ev::MouseButton{{}, true})));
    EXPECT_EQ(std::get<msg::Input>(taken[1]), input(77, std::vector<InputEvent>(78, ev::MouseButton{{}, true})));

    struct TextCase {
        std::string text;
        std::vector<std::size_t> pieces;
    };
    // "é" is two bytes: 65343 ASCII bytes leave no room for it in the first piece.
    const std::vector<TextCase> texts{{std::string(200000, 'a'), {65344, 65344, 65344, 3968}},
                                      {std::string(65343, 'a') + "é" + "bc", {65343, 4}}};
    for (const auto& c : texts) {
        push(input(9, {ev::Text{c.text}}));
        std::string joined;
        std::vector<std::size_t> sizes;
        for (const auto& m : drain()) {
            for (const auto& e : std::get<msg::Input>(m).events) {
                sizes.push_back(std::get<ev::Text>(e).text.size());
                joined += std::get<ev::Text>(e).text;
            }
            EXPECT_EQ(std::get<msg::Input>(m).t, 9u);
        }
        EXPECT_EQ(sizes, c.pieces);
        EXPECT_EQ(joined, c.text);
    }
}

TEST_F(CommandQueueTest, MessagesBeyondTheControlLaneAreRefused) {
    struct Case {
        ControllerMsg message;
        const char* detail;
    };
    const std::vector<Case> cases{
        {input(1, {ev::Key{std::string(70000, 'k'), true}}), "input event exceeds the control lane budget"},
        {msg::Clipboard{"x"}, "controller message exceeds its lane budget"},
        {msg::Fs{proto::fs_request::Roots{1}}, "controller message exceeds its lane budget"},
        {msg::Files{proto::file_msg::Listing{}}, "controller message exceeds its lane budget"},
        {msg::Chat{std::string(65600, 'c')}, "controller message exceeds its lane budget"},
    };
    for (const auto& c : cases) {
        const auto pushed = push_command(queue, c.message);
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error(), Problem::failed(c.detail));
    }
    push(msg::Files{proto::file_msg::Ready{3}});
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(CommandQueueTest, TheEntryPastTheBoundReplacesQueuedInputByOneReleaseInFront) {
    trace::Capture capture;
    push(input(1, {ev::Gamepad{.pad = 0, .buttons = 1}}));
    push(input(1, {ev::Gamepad{.pad = 3, .left_y = -7}}));
    push(input(1, {ev::GamepadRemoved{2}}));
    push(msg::Audio{true});
    for (int i = 0; i < 124; ++i) push(input(2, {ev::Key{"KeyB", i % 2 == 0}}));
    ASSERT_EQ(entries(), 128u);
    now_us = 9'000'000;
    push(msg::Mic{true});  // the 129th
    const auto warned = capture.with_message("controller command queue full, dropped the queued input");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(*warned[0].field("dropped"), "127");
    EXPECT_EQ(drain(), (std::vector<ControllerMsg>{
                           input(9'000'000, {ev::ReleaseAll{}, ev::GamepadRemoved{2}, ev::Gamepad{.pad = 0, .buttons = 1},
                                             ev::Gamepad{.pad = 3, .left_y = -7}}),
                           msg::Audio{true}, msg::Mic{true}}));
}

TEST_F(CommandQueueTest, OverflowWithoutInputToDropClosesTheQueue) {
    struct Case {
        std::size_t pushes;
        std::size_t text;
    };
    // 128 small commands, or just under 2 MiB of large ones.
    for (const Case c : {Case{128, 10}, Case{32, 65000}}) {
        CommandQueue q{io.get_executor(), [this] { return now_us; }};
        for (std::size_t i = 0; i < c.pushes; ++i) ASSERT_TRUE(push_command(q, msg::Chat{std::string(c.text, 'c')}));
        push_command(q, settings(30)).value();
        const auto overflow = push_command(q, msg::Chat{std::string(c.text, 'c')});
        ASSERT_FALSE(overflow);
        EXPECT_EQ(overflow.error(), Problem::failed("controller command queue overflow"));
        EXPECT_TRUE(q.overflowed());
        EXPECT_TRUE(take_command_frame(q).closed);
        EXPECT_EQ(push_command(q, msg::Audio{true}).error(), Problem::of(ProblemKind::SessionEnded));
    }
}

TEST_F(CommandQueueTest, InputWaitingMoreThanTwoSecondsIsReleasedAtTheNextTake) {
    trace::Capture capture;
    push(msg::Audio{false});
    push(input(1, {ev::Key{"KeyC", true}}));
    push(input(2, {ev::Gamepad{.pad = 1, .right_trigger = 9}}));
    now_us += 2'000'000;
    EXPECT_EQ(decode(take_command_frame(queue).frame), ControllerMsg(msg::Audio{false}));
    EXPECT_TRUE(capture.with_message("dropped stale input queued for more than 2s").empty());
    now_us += 1;
    EXPECT_EQ(drain(), (std::vector<ControllerMsg>{input(now_us, {ev::ReleaseAll{}, ev::Gamepad{.pad = 1, .right_trigger = 9}})}));
    const auto warned = capture.with_message("dropped stale input queued for more than 2s");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(*warned[0].field("dropped"), "2");
}

TEST_F(CommandQueueTest, HeldPadsFollowTheInputAndOnlyPushedOnesAreRefreshed) {
    push(input(1, {ev::Gamepad{.pad = 0, .left_x = 500}, ev::Gamepad{.pad = 1, .buttons = 2}, ev::Gamepad{.pad = 2},
                   ev::Gamepad{.pad = 7, .buttons = 1}}));
    push(input(2, {ev::GamepadRemoved{1}}));
    drain();
    now_us = 6'000'000;
    refresh_held_gamepads(queue);
    EXPECT_EQ(drain(), (std::vector<ControllerMsg>{input(6'000'000, {ev::Gamepad{.pad = 0, .left_x = 500}})}));

    push(input(3, {ev::ReleaseAll{}}));  // pad 0 is neutral from now on
    drain();
    refresh_held_gamepads(queue);
    EXPECT_TRUE(drain().empty());
}

TEST_F(CommandQueueTest, CloseDropsEverythingAndEndsTheWriter) {
    push(settings(10));
    push(msg::Audio{true});
    bool ended = false;
    close_session_queue(queue);
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { ended = !(co_await queue.take()); }, boost::asio::detached);
    io.run();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(queue.overflowed());
    EXPECT_EQ(push_command(queue, msg::Audio{true}).error(), Problem::of(ProblemKind::SessionEnded));
}

// Producers on several threads against a writer on another: every frame arrives and the
// writer never sleeps through a wake raised between its check and its wait.
TEST(CommandQueueWake, AWriterOnAnotherThreadMissesNoFrame) {
    constexpr int kProducers = 4;
    constexpr int kEach = 2000;
    boost::asio::thread_pool writer_thread(1);
    CommandQueue queue{writer_thread.get_executor()};
    std::atomic<int> taken{0};
    std::promise<void> done;
    boost::asio::co_spawn(
        writer_thread,
        [&]() -> boost::asio::awaitable<void> {
            while (auto frame = co_await queue.take()) {
                if (++taken == kProducers * kEach) done.set_value();
            }
        },
        boost::asio::detached);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kEach; ++i) {
                // Chat entries never merge; the writer keeps the queue below its bound.
                while (queue.with_lock([](const CommandQueueState& s) { return s.entries.size(); }) > 100) {
                    std::this_thread::yield();
                }
                (void)push_command(queue, msg::Chat{std::to_string(p * kEach + i)});
            }
        });
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    close_session_queue(queue);
    writer_thread.join();
    EXPECT_EQ(taken, kProducers * kEach);
}

}  // namespace
}  // namespace tovrick::link::test
