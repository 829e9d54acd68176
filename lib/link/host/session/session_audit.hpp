#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrick::link {

// One line of the session audit log.
struct SessionAuditRecord {
    std::uint64_t session_id = 0;
    std::uint64_t started_at_ms = 0;
    std::uint64_t ended_at_ms = 0;
    std::uint64_t duration_secs = 0;
    std::string peer_name;
    std::string peer_ip;
    std::string transport;    // "quic" or "wss"
    std::string access_mode;  // "hybrid", "assisted" or "unattended"
    std::string outcome;      // "ok" or "error: " and the session's error
};

// Compact JSON in the log's key order, ended by one line feed.
std::string audit_line(const SessionAuditRecord& record);

// Milliseconds since 1970-01-01 UTC by way of the 100 ns file-time count; 0 before 1970.
std::uint64_t unix_millis_from_file_time(std::uint64_t file_time) noexcept;
std::uint64_t unix_millis(std::chrono::system_clock::time_point wall) noexcept;

// Where audit lines go; the host application writes them beside its settings.
class SessionAuditLog {
public:
    virtual ~SessionAuditLog() = default;
    // Never fails to the caller: problems are logged by the log itself.
    virtual void append(std::string_view line) = 0;
};

}  // namespace tovrick::link
