#include "host/consent/pending_consents.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/trace_capture.hpp"
#include "host/consent/consent_actions.hpp"
#include "host/host_status_json.hpp"
#include "../../../support/run_joined.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;

struct ConsentRig {
    boost::asio::io_context io;
    std::uint64_t now_ms = 1000;
    PendingConsents table{[this] { return now_ms; }};
    link::HostStatusHandle status = std::make_shared<link::HostStatusWatch>(link::HostStatus{});

    ConsentHandle open(std::uint64_t id, std::string_view name = "tech") {
        return table.open_consent_request(status, id, {name, "10.0.0.2", "123 456"}, "desktop", io.get_executor());
    }
    std::vector<link::ConsentRequestView> published() const { return status->get().pending_consents; }

    // The next event of the handle's request, or none when none came in time.
    std::optional<ConsentEvent> wait(ConsentHandle& handle) {
        auto event = std::make_shared<std::optional<ConsentEvent>>();
        boost::asio::co_spawn(
            io, [&handle, event]() -> boost::asio::awaitable<void> { *event = co_await consent_wait(handle); },
            boost::asio::detached);
        testing_support::run_io_until(io, [&] { return event->has_value(); }, 10s);
        return *event;
    }
};

TEST(PendingConsents, BlankNamesAreShownAsTheRemoteTechnician) {
    ConsentRig rig;
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "Técnico remoto"}, {" \t\u3000", "Técnico remoto"}, {" Ana ", " Ana "}};
    std::uint64_t id = 1;
    std::vector<ConsentHandle> handles;
    for (const auto& [name, shown] : cases) {
        handles.push_back(rig.open(id, name));
        EXPECT_EQ(rig.published().back().name, shown) << "name '" << name << "'";
        EXPECT_EQ(rig.published().back().timeout_secs, 0u);
        ++id;
    }
}

TEST(PendingConsents, ChatKeepsTheNewestSixtyLinesOfAThousandCharacters) {
    ConsentRig rig;
    auto handle = rig.open(7);
    for (int i = 0; i < 61; ++i) rig.table.controller_consent_chat(7, "line " + std::to_string(i));
    auto chat = rig.published().front().chat;
    ASSERT_EQ(chat.size(), 60u);
    EXPECT_EQ(chat.front().text, "line 1");
    EXPECT_EQ(chat.back().text, "line 60");

    std::string long_line;
    for (int i = 0; i < 1500; ++i) long_line += "é";  // two bytes each: the cut must fall between characters
    rig.table.local_consent_chat(7, "  " + long_line + "  ");
    rig.table.controller_consent_chat(7, "     ");
    rig.table.local_consent_chat(7, "\t");
    chat = rig.published().front().chat;
    ASSERT_EQ(chat.size(), 60u);
    EXPECT_EQ(chat.back().from, "host");
    EXPECT_EQ(chat.back().text, long_line.substr(0, 2000));
}

TEST(PendingConsents, PublishedOldestFirstThenBySessionId) {
    ConsentRig rig;
    rig.now_ms = 500;
    auto late = rig.open(1);
    rig.now_ms = 200;
    auto b = rig.open(9);
    auto a = rig.open(4);
    std::vector<std::uint64_t> order;
    for (const auto& view : rig.published()) order.push_back(view.session_id);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{4, 9, 1}));
}

TEST(PendingConsents, TheAnswerReachesTheWaiterOnceAndClosesThePopup) {
    ConsentRig rig;
    auto handle = rig.open(3);
    const ConsentAnswer yes{true, {.input = true, .files = false, .clipboard = true, .audio = false, .privacy = true}};
    rig.table.respond_consent(3, yes);
    EXPECT_TRUE(rig.published().empty());
    EXPECT_EQ(rig.wait(handle), ConsentEvent{yes});
    rig.table.respond_consent(3, ConsentAnswer{});  // no request any more: ignored
    rig.table.local_consent_chat(3, "too late");
    EXPECT_TRUE(rig.published().empty());
}

TEST(PendingConsents, LocalChatReachesTheWaiterAndThePopup) {
    ConsentRig rig;
    auto handle = rig.open(3);
    rig.table.local_consent_chat(3, " olá ");
    EXPECT_EQ(rig.wait(handle), ConsentEvent{LocalChatLine{"olá"}});
    ASSERT_EQ(rig.published().front().chat.size(), 1u);
    EXPECT_EQ(rig.published().front().chat.front(), (link::ConsentChatLine{"host", "olá", 1000}));
}

TEST(PendingConsents, AnAnswerAfterWithdrawalDoesNothing) {
    ConsentRig rig;
    auto handle = rig.open(3);
    handle.release();
    EXPECT_TRUE(rig.published().empty());
    rig.table.respond_consent(3, ConsentAnswer{true, {}});
    EXPECT_TRUE(rig.published().empty());
}

TEST(PendingConsents, AReplacedRequestSurvivesTheOldHandlesRelease) {
    ConsentRig rig;
    auto old_handle = rig.open(5, "first");
    rig.table.controller_consent_chat(5, "hello");
    auto new_handle = rig.open(5, "second");
    ASSERT_EQ(rig.published().size(), 1u);
    EXPECT_EQ(rig.published().front().name, "second");
    EXPECT_TRUE(rig.published().front().chat.empty());

    trace::Capture capture;
    // The old waiter's answer channel closed: a refusal, not a busy loop.
    EXPECT_EQ(rig.wait(old_handle), ConsentEvent{ConsentAnswer{}});
    EXPECT_EQ(capture.with_message("the consent request was withdrawn").size(), 1u);
    old_handle.release();
    ASSERT_EQ(rig.published().size(), 1u);

    const ConsentAnswer yes{true, {.input = true}};
    rig.table.respond_consent(5, yes);
    EXPECT_EQ(rig.wait(new_handle), ConsentEvent{yes});
}

TEST(PendingConsents, TheActionsParseTheInterfaceArguments) {
    ConsentRig rig;
    auto handle = rig.open(12);
    EXPECT_TRUE(send_consent_chat_action(rig.table, {{"sessionId", 12}, {"text", "oi"}}));
    EXPECT_EQ(rig.wait(handle), ConsentEvent{LocalChatLine{"oi"}});

    const nlohmann::json invalid[] = {
        nlohmann::json::array(),
        {{"sessionId", -1}, {"accept", true}},
        {{"sessionId", 12}},
        {{"sessionId", 12}, {"accept", true}, {"permissions", {{"input", 1}}}},
    };
    for (const auto& args : invalid) EXPECT_FALSE(respond_consent_action(rig.table, args)) << args.dump();
    EXPECT_EQ(rig.published().size(), 1u);

    const nlohmann::json answer = {
        {"sessionId", 12}, {"accept", true}, {"permissions", {{"input", true}, {"audio", true}}}};
    EXPECT_TRUE(respond_consent_action(rig.table, answer));
    EXPECT_EQ(rig.wait(handle), (ConsentEvent{ConsentAnswer{true, {.input = true, .audio = true}}}));
}

TEST(PendingConsents, PublishedJsonMatchesTheInterfaceForm) {
    ConsentRig rig;
    auto handle = rig.table.open_consent_request(rig.status, 21, {"  ", "192.0.2.7", "042 917"}, consent_mode(proto::SessionMode::ViewOnly),
                                                 rig.io.get_executor());
    rig.now_ms = 1500;
    rig.table.controller_consent_chat(21, "bom dia");
    EXPECT_EQ(serialize_consent_requests(rig.published()).dump(),
              R"([{"sessionId":21,"name":"Técnico remoto","ip":"192.0.2.7","safety":"042 917","mode":"viewOnly",)"
              R"("createdAtMs":1000,"timeoutSecs":0,"chat":[{"from":"controller","text":"bom dia","tsMs":1500}]}])");
}

}  // namespace
}  // namespace tovrick::host
