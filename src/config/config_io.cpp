#include "config/config_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.hpp"

namespace tovrick::config {

namespace {

std::unexpected<Error> os_error(int err) { return fail(std::strerror(err)); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Best effort: makes the rename itself durable.
void sync_directory(const std::filesystem::path& dir) {
    const Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return os_error(errno);
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return std::optional<std::string>{std::move(text)};
}

namespace {

// The replacement keeps what the old file was given by hand: its mode, and its owner
// when we may set one (running as root).
Result<void> keep_old_attributes(int fd, const std::filesystem::path& path) {
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) return {};
    if (::fchmod(fd, old.st_mode & 07777) != 0) return os_error(errno);
    if (::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) return os_error(errno);
    return {};
}

Result<void> write_all(int fd, std::string_view text) {
    for (std::size_t done = 0; done < text.size();) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> write_then_rename(const std::filesystem::path& tmp, const std::filesystem::path& path,
                               std::string_view text) {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return os_error(errno);
    if (auto kept = keep_old_attributes(fd.get(), path); !kept) return kept;
    if (auto written = write_all(fd.get(), text); !written) return written;
    if (::fsync(fd.get()) != 0) return os_error(errno);
    if (::close(fd.release()) != 0) return os_error(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return os_error(errno);
    return {};
}

}  // namespace

Result<void> write_config_atomic(const std::filesystem::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());

    auto tmp = path;
    tmp.replace_extension("toml.tmp");
    if (auto done = write_then_rename(tmp, path, text); !done) {
        // A half-written copy must not linger beside the settings.
        ::unlink(tmp.c_str());
        return done;
    }
    sync_directory(path.parent_path());
    return {};
}

Result<void> append_whole(const std::filesystem::path& path, std::string_view text) {
    const Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return os_error(errno);
    while (!text.empty()) {
        const ssize_t n = ::write(fd.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) return fail("failed to write whole buffer");
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace tovrick::config
