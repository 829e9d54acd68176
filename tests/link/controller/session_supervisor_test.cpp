#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "link/controller/session_start.hpp"
#include "link/glue/lane_stream_writer.hpp"
#include "link/media/le_bytes.hpp"
#include "session_rig.hpp"

namespace tovrick::link::test {
namespace {

using namespace std::chrono_literals;
namespace cd = proto::controller_datagram;
using link::testing::FakeSendStream;
using link::testing::SendState;

struct SessionSupervisorTest : SessionRig {
    std::shared_ptr<SendState> control_out = std::make_shared<SendState>();
    std::shared_ptr<SendState> bulk_out = std::make_shared<SendState>();
    std::shared_ptr<SecureOpener> host_control = opener_of(keys.host.control.opener);
    std::shared_ptr<SecureOpener> host_datagrams = opener_of(keys.host.control_datagram.opener);
    std::array<std::shared_ptr<VideoPacketCounts>, 4> counts{std::make_shared<VideoPacketCounts>(), nullptr, nullptr,
                                                             nullptr};
    std::optional<TaskHandle> task;
    bool removed = false;
    Clock::time_point started;
    // Each datagram the host got, with when it was sent.
    std::vector<std::pair<std::chrono::milliseconds, proto::ControllerDatagram>> datagrams;
    std::size_t seen_datagrams = 0;

    void start_session() {
        SessionInputs in;
        in.reader = context();
        in.sources = sources();
        in.control = {std::make_unique<LaneStreamWriter>(std::make_unique<FakeSendStream>(control_out)),
                      std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(keys.controller.control.sealer)))};
        in.bulk = {std::make_unique<LaneStreamWriter>(std::make_unique<FakeSendStream>(bulk_out)),
                   std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(keys.controller.bulk.sealer)))};
        in.session_id = kRigSession;
        in.audio_sealer = std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(keys.controller.audio.sealer)));
        in.report_counts = counts;
        in.writer_clock = std::make_shared<EngineWriterClock>(clock);
        in.remove_from_engine = [this] { removed = true; };
        started = clock->now();
        task = spawn_task(io.get_executor(), run_session(std::move(in)));
        settle();
        collect();
    }
    void TearDown() override {
        if (task) task->abort();
        settle();
        SessionRig::TearDown();
    }
    void collect() {
        for (; seen_datagrams < relay->sent.size(); ++seen_datagrams) {
            if (auto d = proto::receive_controller_datagram(*relay->sent[seen_datagrams], *host_datagrams))
                datagrams.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - started), *d);
        }
    }
    // Virtual time moves in 10 ms steps while the session is idle.
    void advance(std::chrono::milliseconds by) {
        for (auto done = 0ms; done < by; done += 10ms) {
            clock->advance(10ms);
            settle();
            collect();
        }
    }
    template <class D>
    std::vector<std::chrono::milliseconds> times_of() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& [at, d] : datagrams)
            if (std::holds_alternative<D>(d)) out.push_back(at);
        return out;
    }
    // The messages the host read on the control lane so far.
    std::vector<proto::ControllerMsg> control_messages() {
        std::vector<proto::ControllerMsg> out;
        std::span<const std::uint8_t> rest(control_out->written);
        while (rest.size() >= 4) {
            const std::size_t len = get_le(rest.data(), 4);
            Bytes sealed(rest.begin() + 4, rest.begin() + 4 + static_cast<std::ptrdiff_t>(len));
            rest = rest.subspan(4 + len);
            const auto plain = host_control->open(sealed);
            EXPECT_TRUE(plain.has_value());
            auto decoded = proto::decode_controller_msg(std::span(sealed).first(*plain));
            if (auto* m = std::get_if<proto::ControllerMsg>(&decoded)) out.push_back(std::move(*m));
        }
        control_out->written.clear();
        return out;
    }
    std::vector<std::string> closed_events() {
        std::vector<std::string> out;
        for (auto& f : console())
            if (f.find(R"("type":"closed")") != std::string::npos) out.push_back(f);
        return out;
    }
};

TEST_F(SessionSupervisorTest, AcknowledgementsAreResentThenRepeatedEverySecond) {
    start_session();
    record_frame_ack(*handle.acks, 0, 5, 55);
    settle();
    collect();
    advance(2100ms);
    EXPECT_EQ(times_of<cd::Ack>(), (std::vector<std::chrono::milliseconds>{0ms, 30ms, 60ms, 90ms, 1000ms, 2000ms}));
    EXPECT_EQ(times_of<cd::Ping>(), (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 2000ms}));
}

TEST_F(SessionSupervisorTest, ReportsOnlyStreamsThatHadFrames) {
    start_session();
    counts[0]->count(false);
    counts[0]->count(true);
    advance(1000ms);
    std::vector<cd::Report> reports;
    for (const auto& [at, d] : datagrams)
        if (const auto* r = std::get_if<cd::Report>(&d)) reports.push_back(*r);
    EXPECT_EQ(reports, (std::vector<cd::Report>{{proto::VideoReport{2, 1}, 0}}));
}

TEST_F(SessionSupervisorTest, SettingsGoFirstAndHeldPadsAreRefreshed) {
    start_session();
    proto::input_event::Gamepad pad{};
    pad.pad = 1;
    pad.buttons = 4;
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Input{micros_now, {pad}}));
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Settings{}));
    settle();
    auto first = control_messages();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<proto::controller_msg::Settings>(first[0]));
    EXPECT_TRUE(std::holds_alternative<proto::controller_msg::Input>(first[1]));
    advance(500ms);
    auto refreshed = control_messages();
    ASSERT_FALSE(refreshed.empty());
    EXPECT_TRUE(std::holds_alternative<proto::controller_msg::Input>(refreshed[0]));
}

// The one `closed` event names `reason` with `retry`; the session left the engine and
// its queue refuses pushes.
void expect_closed(SessionSupervisorTest& t, const std::string& reason, bool retry) {
    const auto closed = t.closed_events();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_NE(closed[0].find(reason), std::string::npos) << closed[0];
    EXPECT_NE(closed[0].find(retry ? R"("retry":true)" : R"("retry":false)"), std::string::npos) << closed[0];
    EXPECT_TRUE(t.removed);
    const auto later = push_command(*t.handle.commands, proto::controller_msg::Chat{"y"});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, ProblemKind::SessionEnded);
}

TEST_F(SessionSupervisorTest, SilentHostEndsTheSession) {
    start_session();
    advance(20500ms);
    EXPECT_TRUE(closed_events().empty());
    advance(600ms);
    expect_closed(*this, R"({"kind":"hostUnresponsive"})", true);
}

TEST_F(SessionSupervisorTest, ByeEndsTheSessionWithoutRetry) {
    start_session();
    says(proto::host_msg::Bye{proto::ByeReason::from_wire(1)});
    expect_closed(*this, R"({"kind":"codeChanged"})", false);
}

TEST_F(SessionSupervisorTest, QueueOverflowEndsTheSession) {
    start_session();
    control_out->stall = true;
    for (int i = 0; i < 300; ++i) (void)push_command(*handle.commands, proto::controller_msg::Chat{"x"});
    settle();
    expect_closed(*this, R"("detail":"controller command queue overflow")", true);
}

TEST_F(SessionSupervisorTest, StalledWriterEndsTheSessionAfterTenSeconds) {
    start_session();
    control_out->stall = true;
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Chat{"x"}));
    advance(9900ms);
    EXPECT_TRUE(closed_events().empty());
    advance(200ms);
    expect_closed(*this, R"("detail":"session writer stalled")", true);
}

TEST_F(SessionSupervisorTest, AbortedSessionSendsNoClosedEvent) {
    start_session();
    ASSERT_TRUE(push_command(*handle.commands, proto::controller_msg::Chat{"bye"}));
    advance(150ms);
    EXPECT_EQ(control_messages().size(), 1u);
    task->abort();
    settle();
    EXPECT_TRUE(closed_events().empty());
    EXPECT_FALSE(removed);
    const auto later = push_command(*handle.commands, proto::controller_msg::Chat{"late"});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, ProblemKind::SessionEnded);
}

}  // namespace
}  // namespace tovrick::link::test
