#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <string>
#include <vector>

#include "admission_rig.hpp"
#include "base/trace_capture.hpp"
#include "link/host/session/host_session.hpp"
#include "proto/controller_msg.hpp"

namespace tovrick::link {
namespace {

using namespace host_test;
using Log = std::vector<std::string>;

class RecordingResources final : public SessionResources {
public:
    explicit RecordingResources(Log& log) : log_(log) {}
    void drop_pending_consent() override { log_.push_back("drop pending consent"); }
    void stop_input() override { log_.push_back("stop input"); }
    asio::awaitable<void> stop_pipelines() override {
        log_.push_back("stop pipelines");
        co_return;
    }
    void unsubscribe_audio() override { log_.push_back("unsubscribe audio"); }
    void release_mic() override { log_.push_back("release mic"); }
    void drop_host_session() override { log_.push_back("drop host session"); }
    asio::awaitable<void> stop_window_stream() override {
        log_.push_back("stop window stream");
        co_return;
    }

private:
    Log& log_;
};

class RecordingTerminals final : public TerminalAttachment {
public:
    explicit RecordingTerminals(Log& log) : log_(log) {}
    boost::asio::awaitable<void> handle_term_request(proto::TermRequest) override { co_return; }
    void drop_link_handles() override { log_.push_back("drop terminal links"); }
    void detach_terminals(bool close) override { log_.push_back(close ? "end terminals" : "keep terminals"); }

private:
    Log& log_;
};

class RecordingEnd final : public EndOfControl {
public:
    explicit RecordingEnd(Log& log) : log_(log) {}
    void controller_left(bool clean) override { log_.push_back(clean ? "controller left cleanly" : "controller left failing"); }

private:
    Log& log_;
};

class RecordingDevices final : public HostDevices {
public:
    explicit RecordingDevices(Log& log) : log_(log) {}
    void add_display_session(std::uint64_t id) override { log_.push_back("display manager " + std::to_string(id)); }
    std::size_t unplug_gamepads_of(std::uint64_t, const ControllerKey& key) override {
        log_.push_back(key == noise_crypto::x25519_public(test::controller_static) ? "unplug gamepads" : "wrong key");
        return 2;
    }
    void unplug_mic_of(std::uint64_t) override { log_.push_back("unplug mic"); }

private:
    Log& log_;
};

class RecordingFiles final : public ClipboardFileService {
public:
    explicit RecordingFiles(Log& log) : log_(log) {}
    std::shared_ptr<PeerFileOffer> handle_file_msg(proto::FileMsg) override { return nullptr; }
    void withdraw_peer_offer() override {}
    void close_file_service() override { log_.push_back("close file service"); }

private:
    Log& log_;
};

class RecordingFs final : public FsManager {
public:
    explicit RecordingFs(Log& log) : log_(log) {}
    bool denies_access() const override { return true; }
    std::vector<proto::FsResponse> run_fs_manager(proto::FsRequest) override { return {}; }
    void close_all_transfers() override { log_.push_back("close transfers"); }

private:
    Log& log_;
};

// Runs for `runs` of virtual time, then ends with `result`.
class RecordingDriver final : public SessionDriver {
public:
    RecordingDriver(Log& log, Clock& clock) : log_(log), clock_(clock) {}
    Result<void> result;
    std::chrono::milliseconds runs{3500};
    std::optional<SessionState*> seen;
    bool activates = true;
    SessionShape shape{};
    bool view_only = false, consent_needed = false, approved = false, file_access = true, flows = false;
    bool confirmed = false;  // the receive loop accepted the handshake confirmation
    SessionPermissions permissions;

    asio::awaitable<Result<void>> drive_session(AdmittedSession& session, SessionState& state,
                                                EndingSlot& ending) override {
        log_.push_back("drive");
        shape = state.shape;
        view_only = state.view_only;
        consent_needed = state.consent_needed;
        approved = state.approved;
        permissions = state.permissions;
        file_access = state.file_access;
        flows = state.flows[3] != nullptr;
        state.resources = std::make_unique<RecordingResources>(log_);
        if (activates) ending.fill(std::make_shared<RecordingEnd>(log_));
        co_await clock_.sleep_until(clock_.now() + runs);
        confirmed = session.link.confirmed->try_receive().has_value();
        co_return result;
    }
    std::unique_ptr<TerminalAttachment> attach_terminals(const AdmittedSession&) override {
        log_.push_back("attach terminals");
        return std::make_unique<RecordingTerminals>(log_);
    }

private:
    Log& log_;
    Clock& clock_;
};

struct RecordingAudit final : SessionAuditLog {
    std::vector<std::string> lines;
    void append(std::string_view line) override { lines.emplace_back(line); }
};

struct SessionRig {
    Rig rig;
    Log log;
    RecordingDriver driver{log, rig.clock};
    RecordingDevices devices{log};
    RecordingAudit audit;
    bool unattended = false;
    std::int64_t wall_ms = 1'766'150'000'123;
    HostSessionEnv env{&rig.hooks, &driver, &devices, &audit, [] { return std::string("hybrid"); },
                       [this] { return unattended; },
                       [this] {
                           // Each reading is 1.5 s after the one before.
                           const auto at = std::chrono::system_clock::time_point{} + std::chrono::milliseconds(wall_ms);
                           wall_ms += 1500;
                           return at;
                       }};

    SessionRig() {
        setup.file_service = [this](std::shared_ptr<FileSink>) { return std::make_shared<RecordingFiles>(log); };
        setup.file_manager = [this] { return std::make_shared<RecordingFs>(log); };
    }
    SessionSetup setup;

    // With `abort_after`, the task is aborted that long after its start, the way the host
    // link aborts its sessions when it ends.
    void run(const ControllerPlan& plan,
             SessionAnnouncement announcement = {kSession, "Alice", proto::Ipv4Addr{{203, 0, 113, 7}},
                                                 ControlTransport::wss},
             std::optional<std::chrono::milliseconds> abort_after = std::nullopt) {
        bool done = false;
        (void)rig.run_beside(
            plan,
            [&](AdmissionRequest& request) -> asio::awaitable<void> {
                request.setup.file_service = setup.file_service;
                request.setup.file_manager = setup.file_manager;
                if (abort_after) {
                    using namespace boost::asio::experimental::awaitable_operators;
                    auto session = run_host_session(announcement, request, env);
                    auto deadline = rig.clock.sleep_until(rig.clock.now() + *abort_after);
                    (void)co_await (std::move(session) || std::move(deadline));
                } else {
                    co_await run_host_session(announcement, request, env);
                }
                done = true;
            },
            done);
    }
};

TEST(HostSession, RefusedControllerGetsOnlyItsAuditLine) {
    trace::Capture capture;
    SessionRig s;
    s.run(ControllerPlan{});
    EXPECT_TRUE(s.log.empty());
    ASSERT_EQ(s.audit.lines.size(), 1u);
    EXPECT_EQ(s.audit.lines[0],
              R"({"sessionId":42,"startedAtMs":1766150000123,"endedAtMs":1766150001623,"durationSecs":0,)"
              R"("peerName":"Alice","peerIp":"203.0.113.7","transport":"wss","accessMode":"hybrid",)"
              R"("outcome":"error: refused the controller: PairingRequired"})"
              "\n");
    const auto warned = capture.with_message("controller not admitted: refused the controller: PairingRequired");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(*warned[0].field("session_id"), "42");
    EXPECT_TRUE(capture.with_message("session ended").empty());
}

struct EndCase {
    std::string name;
    SessionMode mode;
    bool fails;
    Log log;
    std::string outcome;
};

class SessionEnds : public ::testing::TestWithParam<EndCase> {};

const Log desktop_teardown{"drop pending consent", "stop input",        "stop pipelines",
                           "unsubscribe audio",    "release mic",       "drop host session"};
const Log link_teardown{"close file service", "close transfers"};

Log joined(std::initializer_list<Log> parts) {
    Log all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_P(SessionEnds, TakeTheSessionDownInOrder) {
    const EndCase& c = GetParam();
    trace::Capture capture;
    SessionRig s;
    s.rig.pair_controller_beforehand();
    if (c.fails) s.driver.result = std::unexpected(Error{"the controller went silent"});
    ControllerPlan plan;
    plan.intro.mode = c.mode;
    s.run(plan, {kSession, "Bob", proto::Ipv6Addr{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
                 ControlTransport::quic});
    EXPECT_EQ(s.log, c.log);
    ASSERT_EQ(s.audit.lines.size(), 1u);
    EXPECT_EQ(s.audit.lines[0],
              R"({"sessionId":42,"startedAtMs":1766150000123,"endedAtMs":1766150001623,"durationSecs":3,)"
              R"("peerName":"Bob","peerIp":"2001:db8::1","transport":"quic","accessMode":"hybrid","outcome":")" +
                  c.outcome + "\"}\n");
    EXPECT_EQ(capture.with_message("session ended").size(), c.fails ? 0u : 1u);
    EXPECT_EQ(capture.with_message("session failed: the controller went silent").size(), c.fails ? 1u : 0u);
    EXPECT_EQ(capture.with_message("a known controller connected").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionEnds,
    ::testing::Values(
        EndCase{"desktop_clean_unplugs_at_once", SessionMode::Desktop, false,
                joined({{"display manager 42", "drive"},
                        desktop_teardown,
                        link_teardown,
                        {"controller left cleanly", "unplug gamepads", "unplug mic"}}),
                "ok"},
        EndCase{"desktop_failed_keeps_devices", SessionMode::Desktop, true,
                joined({{"display manager 42", "drive"}, desktop_teardown, link_teardown, {"controller left failing"}}),
                "error: the controller went silent"},
        // No clipboard-file service in a view-only session.
        EndCase{"view_only_starts_the_display_manager", SessionMode::ViewOnly, false,
                joined({{"display manager 42", "drive"},
                        desktop_teardown,
                        {"close transfers", "controller left cleanly", "unplug gamepads", "unplug mic"}}),
                "ok"},
        EndCase{"application_leaves_displays_alone", SessionMode::ApplicationOnly, false,
                joined({{"drive", "stop window stream"},
                        link_teardown,
                        {"controller left cleanly", "unplug gamepads", "unplug mic"}}),
                "ok"},
        EndCase{"terminal_clean_ends_terminals", SessionMode::TerminalOnly, false,
                joined({{"attach terminals", "drive", "drop terminal links", "drop pending consent"},
                        link_teardown,
                        {"end terminals", "controller left cleanly", "unplug gamepads", "unplug mic"}}),
                "ok"},
        EndCase{"terminal_failed_keeps_terminals", SessionMode::TerminalOnly, true,
                joined({{"attach terminals", "drive", "drop terminal links", "drop pending consent"},
                        link_teardown,
                        {"keep terminals", "controller left failing"}}),
                "error: the controller went silent"}),
    [](const auto& info) { return info.param.name; });

TEST(HostSession, StartStateFollowsTheUnattendedSwitch) {
    for (const bool unattended : {false, true}) {
        for (const auto mode : {SessionMode::Desktop, SessionMode::ApplicationOnly}) {
            SessionRig s;
            s.rig.pair_controller_beforehand();
            s.unattended = unattended;
            ControllerPlan plan;
            plan.intro.mode = mode;
            s.run(plan);
            EXPECT_EQ(s.driver.consent_needed, !unattended);
            EXPECT_EQ(s.driver.approved, unattended);
            EXPECT_EQ(s.driver.permissions, (SessionPermissions{true, true, true, true, unattended}));
            EXPECT_FALSE(s.driver.file_access);
            EXPECT_TRUE(s.driver.flows);
        }
    }
}

// The controller's confirmation and its next frame reach the receive loop through its
// lane and merge; a frame that doesn't decode fails the session the driver ended well.
TEST(HostSession, AReceiveLoopThatFailedMakesACleanDriverEndAFailure) {
    for (const auto pattern : {Pattern::IK, Pattern::XX}) {
        for (const bool decodes : {true, false}) {
            trace::Capture capture;
            SessionRig s;
            s.rig.pair_controller_beforehand();
            ControllerPlan plan;
            plan.pattern = pattern;
            proto::Bytes chat;
            proto::encode_controller_msg(proto::controller_msg::Chat{"hello"}, chat);
            plan.first_frame = decodes ? chat : proto::Bytes{0x80};
            s.run(plan);
            EXPECT_TRUE(s.driver.confirmed);
            ASSERT_EQ(s.audit.lines.size(), 1u);
            EXPECT_EQ(s.audit.lines[0].find(R"("outcome":"error: decode error)") != std::string::npos, !decodes)
                << s.audit.lines[0];
            EXPECT_EQ(capture.with_message("session ended").size(), decodes ? 1u : 0u);
            EXPECT_EQ(s.log.back(), decodes ? "unplug mic" : "controller left failing");
        }
    }
}

// The host link aborts the sessions of a connection that ended: the session's end still
// runs and its audit line says what happened.
TEST(HostSession, AnAbortedSessionStillGetsItsAuditLine) {
    trace::Capture capture;
    SessionRig s;
    s.rig.pair_controller_beforehand();
    s.driver.runs = std::chrono::minutes(10);
    s.run(ControllerPlan{}, {kSession, "Alice", proto::Ipv4Addr{{203, 0, 113, 7}}, ControlTransport::wss},
          std::chrono::seconds(2));
    ASSERT_EQ(s.audit.lines.size(), 1u);
    EXPECT_NE(s.audit.lines[0].find(R"("durationSecs":2,)"), std::string::npos) << s.audit.lines[0];
    EXPECT_NE(s.audit.lines[0].find(R"("outcome":"error: the session was aborted"})"), std::string::npos)
        << s.audit.lines[0];
    EXPECT_EQ(s.log.back(), "controller left failing");
    EXPECT_EQ(capture.with_message("session failed: the session was aborted").size(), 1u);
}

TEST(HostSession, InactiveSessionSkipsTheEndOfControl) {
    SessionRig s;
    s.rig.pair_controller_beforehand();
    s.driver.activates = false;
    s.run(ControllerPlan{});
    EXPECT_EQ(s.log, joined({{"display manager 42", "drive"}, desktop_teardown, link_teardown,
                             {"unplug gamepads", "unplug mic"}}));
}

}  // namespace
}  // namespace tovrick::link
