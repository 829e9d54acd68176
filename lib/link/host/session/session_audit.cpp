#include "link/host/session/session_audit.hpp"

#include "base/json_writer.hpp"

namespace tovrick::link {
namespace {

constexpr std::uint64_t kFileTimeOf1970 = 116'444'736'000'000'000;
constexpr std::uint64_t kFileTicksPerSecond = 10'000'000;

}  // namespace

std::string audit_line(const SessionAuditRecord& r) {
    std::string out;
    JsonWriter json(out);
    json.begin_object()
        .key("sessionId").number(r.session_id)
        .key("startedAtMs").number(r.started_at_ms)
        .key("endedAtMs").number(r.ended_at_ms)
        .key("durationSecs").number(r.duration_secs)
        .key("peerName").string(r.peer_name)
        .key("peerIp").string(r.peer_ip)
        .key("transport").string(r.transport)
        .key("accessMode").string(r.access_mode)
        .key("outcome").string(r.outcome)
        .end_object();
    out.push_back('\n');
    return out;
}

std::uint64_t unix_millis_from_file_time(std::uint64_t file_time) noexcept {
    if (file_time < kFileTimeOf1970) return 0;
    const std::uint64_t since = file_time - kFileTimeOf1970;
    return since / kFileTicksPerSecond * 1000 + since % kFileTicksPerSecond / 10'000;
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point wall) noexcept {
    using FileTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const std::int64_t ticks = std::chrono::floor<FileTicks>(wall.time_since_epoch()).count();
    if (ticks < 0) return 0;
    return unix_millis_from_file_time(static_cast<std::uint64_t>(ticks) + kFileTimeOf1970);
}

}  // namespace tovrick::link
