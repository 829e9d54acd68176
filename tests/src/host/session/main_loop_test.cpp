#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "host/session/display_views.hpp"
#include "host/session/main_loop.hpp"
#include "host/session/terminal_session.hpp"
#include "consent_rig.hpp"
#include "scripted_sources.hpp"
#include "session_rig.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
namespace hm = proto::host_msg;
namespace sc = link::session_command;
using testing::infos;
using testing::output;
using testing::SessionRig;
using Sources = testing::ScriptedSources;

// A microphone whose owner answers only after the local user ended the session.
struct SlowDevices final : HostPower, InputInjection, HostAudio, Microphone, Gamepads {
    Sources* sources = nullptr;
    Result<std::unique_ptr<AudioSubscription>> subscribe_audio(std::uint64_t) override { return fail("none"); }
    boost::asio::awaitable<hm::Mic> watch_mic_owner(std::uint64_t) override {
        sources->local = proto::ByeReasonValue::Kicked;
        co_return hm::Mic{};
    }
    Result<std::shared_ptr<const MicStateWatch>> start_mic(std::uint64_t) override { return nullptr; }
    void release_mic(std::uint64_t) override {}
    const MicStateWatch& mic_owner() const override { return owner; }
    hm::Gamepad refresh_gamepad_status() override { return {}; }
    const GamepadStatus& gamepad_status() const override { return pads; }
    MicStateWatch owner{hm::Mic{}};
    GamepadStatus pads{hm::Gamepad{}};
    void handle_gamepad_input(std::uint64_t, const std::vector<proto::InputEvent>&) override {}
    void keep_display_on() override {}
    void release_display_request() override {}
    void wake_display() override {}
    Result<void> terminal_keep_awake() override {
        ++kept_awake;
        return {};
    }
    int kept_awake = 0;
    std::unique_ptr<InputThread> start_inject_thread(std::uint64_t) override {
        return std::make_unique<testing::CountingInput>();
    }
};

struct LoopRig {
    LoopRig() {
        devices.sources = &sources;
        rig.session.input = std::make_unique<testing::CountingInput>();
        state.permissions = link::SessionPermissions{true, true, true, true, true};
    }
    // How the loop ended and after how long.
    std::pair<Result<void>, link::Clock::duration> run() {
        const auto began = rig.clock.now();
        auto ended = rig.run(run_desktop_loop(rig.session, services, start, consent(), LoopSeams{&sources, &rig.clock, random.get()}));
        return {std::move(ended), rig.clock.now() - began};
    }

    // The local user ends the session once `after` has passed on the loop's clock.
    void end_locally_after(link::Clock::duration after) {
        auto publish = [this, after]() -> boost::asio::awaitable<void> {
            co_await rig.clock.sleep_for(after);
            sources.local = proto::ByeReasonValue::Kicked;
            sources.bell->ring();
        };
        boost::asio::co_spawn(rig.io, publish, boost::asio::detached);
    }

    SessionRig rig;
    Sources sources{rig.clock};
    SlowDevices devices;
    CommandServices services{&devices, &devices, &devices};
    boost::asio::thread_pool probes{1};  // the gamepad status after an approval
    StartServices start{&devices, &devices, &devices, &devices, &devices, &probes, nullptr, nullptr, {}};
    link::SessionState state;
    testing::ConsentRig consents{rig.io.get_executor()};
    // Made on first use, from the state as the test left it.
    SessionConsent& consent() {
        if (!consent_) consent_.emplace(consents.consent(state, mode));
        return *consent_;
    }
    std::optional<SessionConsent> consent_;
    proto::SessionMode mode = proto::SessionMode::Desktop;
    std::shared_ptr<link::Random> random = std::make_shared<link::ScriptedRandom>(std::vector<std::uint64_t>{0});
};

std::string text(const Result<void>& r) { return r ? "ok" : r.error().text(); }

TEST(MainLoop, EndingsOnVirtualTime) {
    struct Row {
        const char* what;
        std::function<void(LoopRig&)> set;
        std::string outcome;
        link::Clock::duration after;
    };
    auto stalled_stream = [](LoopRig& l) {
        l.rig.displays->set({output("A", 0, 0, true)});
        l.rig.session.displays = infos({output("A", 0, 0, true)});
        l.rig.session.flows[0] = std::make_shared<link::FlowState>(l.rig.borrowed_clock());
        (void)l.rig.session.flows[0]->ltr_feedback(1000, true, link::LtrControl{}, std::nullopt);
        ASSERT_TRUE(l.rig.run(show_displays(l.rig.session, {{0, 0}})));
    };
    const std::vector<Row> rows{
        {"never confirmed", [](LoopRig& l) { l.sources.confirmed.reset(); },
         "the controller didn't confirm the handshake", 10s},
        {"the receive loop ended before confirming", [](LoopRig& l) { l.sources.confirmed = false; }, "ok", 0s},
        {"silent controller: the tick after 30 s", [](LoopRig& l) { l.sources.chatty = false; },
         "the controller stopped responding", 35s},
        {"video unacknowledged over 20 s", stalled_stream, "the controller stopped acknowledging video", 25s},
        {"writer failed", [](LoopRig& l) { l.sources.writer = Result<void>(std::unexpected(Error{"lane reset"})); },
         "session writer failed: lane reset", 0s},
        {"writer ended", [](LoopRig& l) { l.sources.writer = Result<void>{}; }, "session writer ended: returned ok", 0s},
    };
    for (const Row& row : rows) {
        LoopRig l;
        row.set(l);
        const auto [ended, after] = l.run();
        EXPECT_EQ(text(ended), row.outcome) << row.what;
        EXPECT_EQ(after, row.after) << row.what;
    }
}

TEST(MainLoop, TheLocalUsersEndSaysByeWithItsReason) {
    LoopRig idle;
    auto publish = [&idle]() -> boost::asio::awaitable<void> {
        co_await idle.rig.clock.sleep_for(2s);
        idle.sources.local = proto::ByeReasonValue::CodeChanged;
        idle.sources.bell->ring();
    };
    boost::asio::co_spawn(idle.rig.io, publish, boost::asio::detached);
    trace::Capture capture;
    const auto [ended, after] = idle.run();
    EXPECT_TRUE(ended);
    EXPECT_EQ(after, 2s);
    EXPECT_EQ(capture.with_message("the local user disconnected the controller").size(), 1u);
    EXPECT_EQ(idle.rig.drain(), (std::vector<proto::HostMsg>{hm::Bye{proto::ByeReasonValue::CodeChanged}}));

    // Published while a handler waits: seen at the head of the next iteration, unlogged.
    LoopRig busy;
    busy.sources.commands.push_back(sc::Mic{false});
    trace::Capture quiet;
    EXPECT_TRUE(busy.run().first);
    EXPECT_TRUE(quiet.with_message("the local user disconnected the controller").empty());
    const auto sent = busy.rig.drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), proto::HostMsg(hm::Bye{proto::ByeReasonValue::Kicked}));
}

TEST(MainLoop, ASettledSessionFollowsTheDisplaysEveryTwoSeconds) {
    struct Row {
        bool consent_pending;
        std::size_t displays_messages;
    };
    for (const Row& row : {Row{false, 1}, Row{true, 0}}) {
        LoopRig l;
        l.state.consent_needed = row.consent_pending;
        l.rig.session.displays = infos({output("A", 0, 0, true)});
        ASSERT_TRUE(l.rig.run(show_displays(l.rig.session, {{0, 0}})));
        l.rig.displays->set({output("A", 0, 0, true), output("B", 1920, 0)});
        l.end_locally_after(3s);
        EXPECT_TRUE(l.run().first);
        const auto sent = l.rig.drain();
        EXPECT_EQ(std::ranges::count_if(sent, [](const auto& m) { return std::holds_alternative<hm::Displays>(m); }),
                  row.displays_messages);
        EXPECT_EQ(l.rig.displays->listed(), static_cast<int>(row.displays_messages));
    }
}

TEST(MainLoop, AnArmedClipboardIsPolledEvery300MsOnceConsentIsSettled) {
    for (const auto& [consent_pending, polls] : {std::pair{false, 3}, std::pair{true, 0}}) {
        LoopRig l;
        l.state.consent_needed = consent_pending;
        auto clipboard = std::make_unique<testing::RecordingClipboard>();
        const testing::RecordingClipboard& watch = *clipboard;
        l.rig.session.clipboard = std::move(clipboard);
        l.end_locally_after(1s);
        EXPECT_TRUE(l.run().first);
        EXPECT_EQ(watch.polls, polls) << consent_pending;
    }
}

TEST(MainLoop, EverySourceGetsItsTurn) {
    // Commands keep coming, yet the writer's end is seen within a few rounds.
    LoopRig l;
    for (int i = 0; i < 50; ++i) l.sources.commands.push_back(sc::Chat{"hi"});
    l.sources.writer = Result<void>{};
    l.random = std::make_shared<link::ScriptedRandom>(std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6});
    const auto [ended, after] = l.run();
    EXPECT_EQ(text(ended), "session writer ended: returned ok");
    EXPECT_GT(l.sources.commands.size(), 40u);
}

struct CountingTerminals final : link::TerminalAttachment {
    int served = 0;
    boost::asio::awaitable<void> handle_term_request(proto::TermRequest) override {
        ++served;
        co_return;
    }
    void drop_link_handles() override {}
    void detach_terminals(bool) override {}
};

TEST(MainLoop, TerminalRequestsAreServedOnlyOnceTheLocalUserConsented) {
    struct Row {
        bool consent_needed, approved;
        int served;
        std::size_t answers;  // `Failed` for the Open, nothing for the Resize
    };
    for (const Row& row : {Row{true, false, 0, 1}, Row{true, true, 2, 0}, Row{false, false, 2, 0}}) {
        LoopRig l;
        l.state.shape = link::SessionShape::terminal;
        l.state.consent_needed = row.consent_needed;
        l.state.approved = row.approved;
        auto owned = std::make_unique<CountingTerminals>();
        CountingTerminals& terminals = *owned;
        l.state.terminal = std::move(owned);
        TerminalKind kind(link::SessionQueueHandle(l.rig.queue), l.state, l.consent(), l.devices, [] { return true; },
                          l.rig.clock);
        ASSERT_TRUE(l.rig.run(kind.apply(sc::Terminal{proto::term_request::Open{3, {80, 24}, std::nullopt}})));
        ASSERT_TRUE(l.rig.run(kind.apply(sc::Terminal{proto::term_request::Resize{3, {100, 30}}})));
        ASSERT_TRUE(l.rig.run(kind.apply(sc::Chat{"hello"})));
        EXPECT_EQ(terminals.served, row.served);
        const auto sent = l.rig.drain();
        EXPECT_EQ(sent.size(), row.answers);
        if (row.answers == 1) {
            const auto* terminal = std::get_if<hm::Terminal>(&sent[0]);
            ASSERT_NE(terminal, nullptr);
            ASSERT_TRUE(terminal->event.has_value());
            EXPECT_TRUE(std::holds_alternative<proto::term_event::Failed>(*terminal->event));
        }
    }
}

TEST(MainLoop, ATerminalSessionEndsWhenRemoteTerminalsAreSwitchedOff) {
    LoopRig l;
    l.state.shape = link::SessionShape::terminal;
    bool allowed = true;
    TerminalKind kind(link::SessionQueueHandle(l.rig.queue), l.state, l.consent(), l.devices,
                      [&allowed] { return allowed; }, l.rig.clock);
    auto switch_off = [&l, &allowed]() -> boost::asio::awaitable<void> {
        co_await l.rig.clock.sleep_for(3s);
        allowed = false;
    };
    boost::asio::co_spawn(l.rig.io, switch_off, boost::asio::detached);
    const auto began = l.rig.clock.now();
    auto ended = l.rig.run(run_main_loop(kind, 7, link::SessionQueueHandle(l.rig.queue),
                                         LoopSeams{&l.sources, &l.rig.clock, l.random.get()}));
    EXPECT_EQ(text(ended), "remote terminals were turned off on this computer");
    const auto after = l.rig.clock.now() - began;
    EXPECT_GE(after, 3s);
    EXPECT_LE(after, 4s);
    EXPECT_TRUE(l.rig.drain().empty());  // no Bye: the lanes' close tells the controller
}


std::string kind_of(const proto::HostMsg& message) {
    return std::visit([](const auto& m) { return std::string(std::decay_t<decltype(m)>::type_name); }, message);
}

std::vector<std::string> kinds_of(const std::vector<proto::HostMsg>& messages) {
    std::vector<std::string> kinds;
    for (const auto& m : messages) kinds.push_back(kind_of(m));
    return kinds;
}

// Once the session's request is published, the test stands in for the local user.
boost::asio::awaitable<void> when_asked(LoopRig& l, std::function<void(PendingConsents&)> answer) {
    while (l.consents.requests().empty()) co_await l.rig.clock.sleep_for(100ms);
    answer(l.consents.consents);
}

// The microphone owner of LoopRig's devices ends the session after an approval, so
// each row ends with `Bye`.
TEST(MainLoop, TheLocalUsersAnswerToADesktopSession) {
    const ConsentAnswer all{true, {true, true, true, true, true}};
    struct Row {
        const char* what;
        std::function<void(PendingConsents&, std::optional<ConsentHandle>&, boost::asio::any_io_executor)> answer;
        std::vector<std::string> sent;
        std::size_t controllers;
    };
    const std::vector<Row> rows{
        {"accepted", [&](PendingConsents& c, auto&, auto) { c.respond_consent(7, all); },
         {"Mic", "Gamepad", "Privacy", "Extension", "Chat", "Bye"}, 1},
        {"refused", [](PendingConsents& c, auto&, auto) { c.respond_consent(7, ConsentAnswer{}); }, {"Chat", "Bye"}, 0},
        {"withdrawn by a newer request",
         [](PendingConsents& c, std::optional<ConsentHandle>& newer, boost::asio::any_io_executor executor) {
             newer.emplace(c.open_consent_request(nullptr, 7, {"Ana", "", ""}, "desktop", executor));
         },
         {"Chat", "Bye"}, 0},
    };
    for (const Row& row : rows) {
        LoopRig l;
        l.state.consent_needed = true;
        l.rig.displays->set({output("A", 0, 0, true)});
        l.rig.session.displays = infos({output("A", 0, 0, true)});
        l.rig.session.pending = PendingViews{{proto::StreamView{}}, false};
        l.rig.manager.privacy.set(hm::Privacy{});
        std::optional<ConsentHandle> newer;
        std::size_t pipelines_before = 99;
        auto answer = [&](PendingConsents& c) {
            pipelines_before = l.rig.pipelines.events.size();
            row.answer(c, newer, l.rig.io.get_executor());
        };
        boost::asio::co_spawn(l.rig.io, when_asked(l, answer), boost::asio::detached);
        const auto [ended, after] = l.run();
        EXPECT_EQ(text(ended), "ok") << row.what;
        EXPECT_EQ(pipelines_before, 0u) << row.what;
        const auto sent = l.rig.drain();
        EXPECT_EQ(kinds_of(sent), row.sent) << row.what;
        EXPECT_EQ(l.consents.controllers().size(), row.controllers) << row.what;
        EXPECT_EQ(l.consents.ending.active_sessions(), row.controllers) << row.what;
        if (sent.size() < 2) continue;
        const auto& notice = std::get<hm::Chat>(sent[sent.size() - 2]);
        EXPECT_EQ(notice.sender, "Fennomar Pro") << row.what;
        EXPECT_EQ(notice.text, row.controllers ? "✅ Acesso autorizado pelo usuário local."
                                               : "❌ Solicitação de acesso recusada pelo usuário local.")
            << row.what;
        EXPECT_EQ(std::get<hm::Bye>(sent.back()).reason, proto::ByeReason(proto::ByeReasonValue::Kicked)) << row.what;
        EXPECT_EQ(l.rig.pipelines.events.size(), row.controllers) << row.what;
        EXPECT_EQ(l.state.file_access, row.controllers == 1) << row.what;
    }
}

TEST(MainLoop, ChatCrossesWhileTheLocalUserIsAsked) {
    LoopRig l;
    l.state.consent_needed = true;
    auto talk = [&l]() -> boost::asio::awaitable<void> {
        co_await when_asked(l, [](PendingConsents&) {});
        l.sources.commands.push_back(sc::Chat{"  can I come in?  "});
        l.sources.bell->ring();
        co_await l.rig.clock.sleep_for(1s);
        l.consents.consents.local_consent_chat(7, "wait a second");
        co_await l.rig.clock.sleep_for(1s);
        const auto requests = l.consents.requests();
        EXPECT_EQ(requests.size(), 1u);
        if (requests.size() == 1) {
            std::vector<std::pair<std::string, std::string>> chat;
            for (const auto& line : requests[0].chat) chat.emplace_back(line.from, line.text);
            EXPECT_EQ(chat, (std::vector<std::pair<std::string, std::string>>{{"controller", "can I come in?"},
                                                                               {"host", "wait a second"}}));
        }
        l.consents.consents.respond_consent(7, ConsentAnswer{});
    };
    boost::asio::co_spawn(l.rig.io, talk, boost::asio::detached);
    const auto [ended, after] = l.run();
    EXPECT_EQ(text(ended), "ok");
    const auto sent = l.rig.drain();
    ASSERT_EQ(kinds_of(sent), (std::vector<std::string>{"Chat", "Chat", "Bye"}));
    EXPECT_EQ(std::get<hm::Chat>(sent[0]), (hm::Chat{"Usuário local", "wait a second"}));
}

TEST(MainLoop, TheLocalUsersAnswerToATerminalSession) {
    for (const bool accept : {true, false}) {
        LoopRig l;
        l.state.shape = link::SessionShape::terminal;
        l.state.consent_needed = true;
        l.mode = proto::SessionMode::TerminalOnly;
        TerminalKind kind(link::SessionQueueHandle(l.rig.queue), l.state, l.consent(), l.devices, [] { return true; },
                          l.rig.clock);
        std::string mode;
        auto answer = [accept, &l, &mode]() -> boost::asio::awaitable<void> {
            co_await when_asked(l, [&](PendingConsents& c) {
                mode = l.consents.requests().front().mode;
                c.respond_consent(7, ConsentAnswer{accept, {}});
            });
            // Once the answer is taken the local user ends the session.
            co_await l.rig.clock.sleep_for(1s);
            l.sources.local = proto::ByeReasonValue::Kicked;
        };
        boost::asio::co_spawn(l.rig.io, answer, boost::asio::detached);
        auto ended = l.rig.run(run_main_loop(kind, 7, link::SessionQueueHandle(l.rig.queue),
                                             LoopSeams{&l.sources, &l.rig.clock, l.random.get()}));
        EXPECT_EQ(text(ended), "ok");
        EXPECT_EQ(mode, "terminal");
        EXPECT_EQ(l.consents.controllers().size(), accept ? 1u : 0u);
        EXPECT_EQ(l.devices.kept_awake, accept ? 1 : 0);
        EXPECT_EQ(l.consents.ending.active_sessions(), 0u);  // terminals take no part in the end of control
        EXPECT_EQ(kinds_of(l.rig.drain()), (std::vector<std::string>{"Bye"}));  // no chat line for terminals
    }
}

}  // namespace
}  // namespace tovrick::host
