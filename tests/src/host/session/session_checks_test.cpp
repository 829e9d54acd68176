#include <gtest/gtest.h>

#include "host/session/display_views.hpp"
#include "host/session/session_checks.hpp"
#include "session_rig.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;

TEST(LivenessCheck, AStalledRunningStreamOrALongSilenceEndsTheSession) {
    const auto clock = std::make_shared<link::ManualClock>();
    auto flow_at = [&clock] { return std::make_shared<link::FlowState>(clock); };
    auto acked = flow_at();
    auto unacked = flow_at();  // one frame in flight in each row
    const std::vector<std::shared_ptr<link::FlowState>> running{acked, unacked};

    struct Row {
        const char* what;
        std::chrono::steady_clock::duration video_age, silence;
        std::optional<std::string> error;
    };
    const std::vector<Row> rows{
        {"fresh", 1s, 1s, std::nullopt},
        {"silent exactly 30 s", 1s, 30s, std::nullopt},
        {"silent over 30 s", 1s, 30s + 1ns, "the controller stopped responding"},
        {"video 20 s old", 20s, 1s, std::nullopt},
        {"video over 20 s old", 20s + 1ms, 1s, "the controller stopped acknowledging video"},
        {"both: video first", 25s, 31s, "the controller stopped acknowledging video"},
    };
    for (const Row& row : rows) {
        unacked->flow_reset();
        (void)unacked->ltr_feedback(1000, true, link::LtrControl{}, std::nullopt);  // sent now
        clock->advance(row.video_age);
        const auto verdict = check_liveness(running, row.silence);
        EXPECT_EQ(verdict ? std::nullopt : std::optional(verdict.error().text()), row.error) << row.what;
    }
    // A stalled stream whose pipeline is gone is not looked at.
    clock->advance(40s);
    EXPECT_TRUE(check_liveness(std::vector{acked}, 0s));
}

TEST(LivenessCheck, OnlyStreamsWithAPipelineCount) {
    testing::SessionRig rig;
    rig.session.displays = testing::infos({testing::output("A", 0, 0, true), testing::output("B", 1920, 0)});
    ASSERT_TRUE(rig.run(show_displays(rig.session, {{1, 0}})));
    EXPECT_EQ(running_flows(rig.session), (std::vector{rig.session.flows[0]}));
}

TEST(SessionWriterEnd, TheWritersErrorIsTheCause) {
    EXPECT_EQ(session_writer_end(Result<void>(std::unexpected(Error{"lane reset"}))).text(),
              "session writer failed: lane reset");
    EXPECT_EQ(session_writer_end(Result<void>{}).text(), "session writer ended: returned ok");
    EXPECT_EQ(session_writer_end(std::nullopt).text(), "session writer ended: cancelled");
}

}  // namespace
}  // namespace tovrick::host
