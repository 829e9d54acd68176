#include <gtest/gtest.h>

#include <string>

#include "link/host/session/session_audit.hpp"

namespace tovrick::link {
namespace {

struct AuditCase {
    std::string name;
    SessionAuditRecord record;
    std::string line;
};

class AuditLines : public ::testing::TestWithParam<AuditCase> {};

TEST_P(AuditLines, MatchByteForByte) { EXPECT_EQ(audit_line(GetParam().record), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Golden, AuditLines,
    ::testing::Values(
        AuditCase{"refused_admission_over_wss",
                  {17, 1766150000123, 1766150000456, 0, "Alice", "203.0.113.7", "wss", "assisted",
                   "error: refused the controller: PairingRequired"},
                  R"({"sessionId":17,"startedAtMs":1766150000123,"endedAtMs":1766150000456,"durationSecs":0,)"
                  R"("peerName":"Alice","peerIp":"203.0.113.7","transport":"wss","accessMode":"assisted",)"
                  R"("outcome":"error: refused the controller: PairingRequired"})"
                  "\n"},
        AuditCase{"clean_end_over_quic_from_ipv6",
                  {18446744073709551615ull, 1000, 3601000, 3600, "Bob \"the tech\"", "2001:db8::1", "quic", "hybrid",
                   "ok"},
                  R"({"sessionId":18446744073709551615,"startedAtMs":1000,"endedAtMs":3601000,"durationSecs":3600,)"
                  R"("peerName":"Bob \"the tech\"","peerIp":"2001:db8::1","transport":"quic","accessMode":"hybrid",)"
                  R"("outcome":"ok"})"
                  "\n"},
        AuditCase{"failed_end",
                  {5, 0, 0, 12, "Zoë", "10.0.0.2", "quic", "unattended", "error: session writer stalled"},
                  R"({"sessionId":5,"startedAtMs":0,"endedAtMs":0,"durationSecs":12,"peerName":"Zoë",)"
                  R"("peerIp":"10.0.0.2","transport":"quic","accessMode":"unattended",)"
                  R"("outcome":"error: session writer stalled"})"
                  "\n"}),
    [](const auto& info) { return info.param.name; });

TEST(WallMillis, FollowTheFileTimeRule) {
    constexpr std::uint64_t of1970 = 116444736000000000;
    EXPECT_EQ(unix_millis_from_file_time(of1970), 0u);
    EXPECT_EQ(unix_millis_from_file_time(of1970 - 1), 0u);
    EXPECT_EQ(unix_millis_from_file_time(of1970 + 123'456'789), 12'345u);  // 12.3456789 s
    EXPECT_EQ(unix_millis_from_file_time(of1970 + 9'999), 0u);
    EXPECT_EQ(unix_millis_from_file_time(of1970 + 10'000), 1u);

    using namespace std::chrono;
    EXPECT_EQ(unix_millis(system_clock::time_point{} + milliseconds(1766150000123) + microseconds(999)),
              1766150000123u);
    EXPECT_EQ(unix_millis(system_clock::time_point{} - seconds(1)), 0u);
    EXPECT_EQ(unix_millis(system_clock::time_point{} - nanoseconds(100)), 0u);
}

}  // namespace
}  // namespace tovrick::link
