#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "link/host/session/session_audit.hpp"

namespace tovrick::host {

// Appends audit lines to "session-audit.jsonl" beside config.toml; with no such place
// (no executable path, no parent folder) lines are skipped silently.
class SessionAuditFile final : public link::SessionAuditLog {
public:
    // `config` is where config.toml lives (config_path()).
    explicit SessionAuditFile(std::optional<std::filesystem::path> config);

    void append(std::string_view line) override;

private:
    std::optional<std::filesystem::path> path_;
};

}  // namespace tovrick::host
