#include "host/session_audit_file.hpp"

#include <system_error>

#include "base/trace.hpp"
#include "config/config_io.hpp"
#include "host/host_log.hpp"

namespace tovrick::host {

SessionAuditFile::SessionAuditFile(std::optional<std::filesystem::path> config) {
    if (config && config->has_parent_path()) path_ = config->parent_path() / "session-audit.jsonl";
}

void SessionAuditFile::append(std::string_view line) {
    if (!path_) return;
    std::error_code ignored;
    std::filesystem::create_directories(path_->parent_path(), ignored);
    if (auto written = config::append_whole(*path_, line); !written)
        trace::warn(log_target, "failed to write session audit log: " + written.error().text(),
                    {{"path", path_->string()}});
}

}  // namespace tovrick::host
