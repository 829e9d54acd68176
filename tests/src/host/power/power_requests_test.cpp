#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/trace_capture.hpp"
#include "host/power/display_request.hpp"
#include "host/power/session_power.hpp"
#include "link/queue/session_queue.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::host {
namespace {

using platform::PowerRequestType;

// Records every power call in order; any step can be made to fail.
struct RecordingPower final : platform::PowerRequests {
    std::vector<std::string> calls;
    bool create_fails = false;
    std::optional<PowerRequestType> set_fails;

    struct Request final : platform::PowerRequest {
        RecordingPower& owner;
        std::string reason;
        Request(RecordingPower& o, std::string r) : owner(o), reason(std::move(r)) {}
        ~Request() override { owner.calls.push_back("close"); }
        Result<void> set(PowerRequestType type) override {
            owner.calls.push_back("set " + name(type));
            if (owner.set_fails == type) return fail("access denied");
            return {};
        }
        void clear(PowerRequestType type) override { owner.calls.push_back("clear " + name(type)); }
    };

    static std::string name(PowerRequestType type) {
        return type == PowerRequestType::system_required ? "system" : "display";
    }
    Result<std::unique_ptr<platform::PowerRequest>> create_request(std::string_view reason) override {
        calls.push_back("create " + std::string(reason));
        if (create_fails) return fail("out of memory");
        return std::make_unique<Request>(*this, std::string(reason));
    }
    void wake_display() override { calls.push_back("wake"); }
};

using Calls = std::vector<std::string>;

TEST(DisplayRequest, SessionsShareOneRequestCreatedByTheFirstAndReleasedWithTheLast) {
    RecordingPower power;
    DisplayRequest request(power);
    trace::Capture capture;
    request.keep_display_on();
    request.keep_display_on();
    request.release_display_request();
    EXPECT_EQ(power.calls, (Calls{"create Tovrick: a remote session is active", "set system", "set display"}));
    request.release_display_request();
    request.release_display_request();  // no hold left: nothing, and the count stays at zero
    EXPECT_EQ(request.holds(), 0u);
    EXPECT_EQ(power.calls, (Calls{"create Tovrick: a remote session is active", "set system", "set display",
                                  "clear system", "clear display", "close"}));
    EXPECT_EQ(capture.with_message("keeping the display on while controllers are connected").size(), 1u);
    EXPECT_EQ(capture.with_message("the display may turn off again").size(), 1u);

    request.keep_display_on();  // a new first hold makes a new request
    EXPECT_EQ(power.calls.back(), "set display");
}

TEST(DisplayRequest, FailuresAreLoggedAndNeverUndoTheCount) {
    RecordingPower power;
    DisplayRequest request(power);
    trace::Capture capture;
    power.set_fails = PowerRequestType::display_required;
    request.keep_display_on();
    EXPECT_EQ(capture.with_message("can't keep the computer awake (POWER_REQUEST_TYPE(0)): access denied").size(), 1u);
    EXPECT_EQ(capture.with_message("keeping the display on while controllers are connected").size(), 1u);
    request.release_display_request();
    EXPECT_EQ(power.calls.back(), "close");

    power.calls.clear();
    power.create_fails = true;
    request.keep_display_on();
    request.keep_display_on();  // the count stays raised: no retry while a hold is out
    EXPECT_EQ(power.calls, Calls{"create Tovrick: a remote session is active"});
    EXPECT_EQ(capture.with_message("can't create a power request: out of memory").size(), 1u);
    request.release_display_request();
    request.release_display_request();
    EXPECT_EQ(capture.with_message("the display may turn off again").size(), 1u);
}

struct TerminalRig {
    boost::asio::io_context io;
    RecordingPower power;
    DisplayRequest display{power};
    std::shared_ptr<link::SessionQueue> queue = std::make_shared<link::SessionQueue>(io.get_executor());
    HostOsInfo os{"desk", "Debian GNU/Linux 12"};

    // The messages a controller reads from the queue so far.
    std::vector<proto::HostMsg> sent() {
        std::vector<proto::HostMsg> taken;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                while (auto frame = co_await link::take_session_frame(*queue, link::FrameClass::Control)) {
                    auto decoded = proto::decode_host_msg(std::span(**frame).subspan(4));
                    if (auto* msg = std::get_if<proto::HostMsg>(&decoded)) taken.push_back(std::move(*msg));
                }
            },
            boost::asio::detached);
        io.poll();
        io.stop();
        return taken;
    }
};

TEST(TerminalKeepAwake, KeepsOnlyTheSystemAwakeAndGreetsTheController) {
    TerminalRig rig;
    trace::Capture capture;
    {
        SessionPower session(rig.display, rig.power, 9, link::SessionQueueHandle(rig.queue), rig.os);
        ASSERT_TRUE(session.terminal_keep_awake());
        ASSERT_TRUE(session.terminal_keep_awake());  // a second start leaves one request
        EXPECT_EQ(rig.power.calls, (Calls{"create Tovrick: a remote terminal is open", "set system",
                                          "create Tovrick: a remote terminal is open", "set system", "clear system",
                                          "close"}));
        rig.power.calls.clear();
    }
    EXPECT_EQ(rig.power.calls, (Calls{"clear system", "close"}));
    EXPECT_EQ(capture.with_message("terminal session starting").size(), 2u);
    EXPECT_EQ(*capture.with_message("terminal session starting").front().field("session_id"), "9");

    proto::HostHello hello;
    hello.hostname = "desk";
    hello.os = "Debian GNU/Linux 12";
    hello.version = "1.0.5";
    const proto::HostMsg greeting = proto::host_msg::Hello{hello};
    EXPECT_EQ(rig.sent(), (std::vector<proto::HostMsg>{greeting, greeting}));
}

TEST(TerminalKeepAwake, PowerFailuresStillGreetAndAClosedQueueIsTheError) {
    TerminalRig rig;
    trace::Capture capture;
    rig.power.create_fails = true;
    auto queue = std::make_optional<link::SessionQueueHandle>(rig.queue);
    TerminalAwake held;
    ASSERT_TRUE(terminal_keep_awake(held, rig.power, 4, *queue, rig.os));
    EXPECT_FALSE(held);
    EXPECT_EQ(capture.with_message("can't create a power request: out of memory").size(), 1u);

    rig.power.create_fails = false;
    rig.power.set_fails = PowerRequestType::system_required;
    ASSERT_TRUE(terminal_keep_awake(held, rig.power, 4, *queue, rig.os));
    EXPECT_TRUE(held);  // kept although the system could not be kept awake
    EXPECT_EQ(capture.with_message("can't keep the computer awake: access denied").size(), 1u);

    link::drain_session_queue(*rig.queue, link::FrameClass::Control);
    EXPECT_FALSE(terminal_keep_awake(held, rig.power, 4, *queue, rig.os));
}

}  // namespace
}  // namespace tovrick::host
