#include "host/session_audit_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/error.hpp"
#include "base/trace.hpp"
#include "host/host_log.hpp"

namespace tovrick::host {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

Error os_error() { return Error{std::strerror(errno)}; }

// One append-mode open per line: concurrent sessions never interleave inside a line.
Result<void> append_whole(const std::filesystem::path& path, std::string_view line) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return std::unexpected(os_error());
    while (!line.empty()) {
        const ssize_t n = ::write(fd.get(), line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error());
        if (n == 0) return std::unexpected(Error{"failed to write whole buffer"});
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

SessionAuditFile::SessionAuditFile(std::optional<std::filesystem::path> config) {
    if (config && config->has_parent_path()) path_ = config->parent_path() / "session-audit.jsonl";
}

void SessionAuditFile::append(std::string_view line) {
    if (!path_) return;
    std::error_code ignored;
    std::filesystem::create_directories(path_->parent_path(), ignored);
    if (auto written = append_whole(*path_, line); !written)
        trace::warn(log_target, "failed to write session audit log: " + written.error().text(),
                    {{"path", path_->string()}});
}

}  // namespace tovrick::host
