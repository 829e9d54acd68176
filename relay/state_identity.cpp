/*
 * Gives the relay one lasting certificate and key, kept as two PEM files in a folder of its own.
 * load_or_create_identity has the folder made and checked before it looks for either file, then
 * reads the stored pair or makes a self-signed one and saves it. The stored pair counts only when
 * both files exist. Each save goes through write_private, which puts a file under its real name
 * only once its contents are complete and flushed.
 */
#include "relay/state_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tovrick::relay {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCertFile = "cert.pem";
constexpr const char* kKeyFile = "key.pem";

Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("can't read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written under a temporary name and renamed, so a crash leaves the old file or none.
Result<void> write_private(const fs::path& path, const std::string& text) {
    auto temp = path;
    temp += ".tmp";
    ::unlink(temp.c_str());
    // A leftover temporary file is unlinked first because O_EXCL refuses an existing name. The
    // mode is set at creation, so the key is at no moment readable by other accounts.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("can't create " + temp.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    // A short write moves `done` on and the loop continues from there. An error other than EINTR
    // leaves `done` short of the size, which the check below takes as failure.
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the real name doesn't come to point at data that is not yet on
    // disk.
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return fail("can't write " + path.string());
    }
    return {};
}

Result<void> make_owner_only_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("can't create the state folder " + folder.string() + ": " + ec.message());
    // lstat looks at a link itself, so a path ending in a symlink's name is refused.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("the state folder " + folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return fail("the state folder " + folder.string() + " belongs to another account");
    // 0755 & 077 is 055, so the folder is narrowed to 0700; a folder already at 0700 gives 0 and
    // is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail("can't make the state folder " + folder.string() + " owner-only");
    return {};
}

}  // namespace

fs::path default_state_folder() {
    if (const char* d = std::getenv("STATE_DIRECTORY"); d && *d) return d;
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) return fs::path(x) / "tovrick-relay";
    // Without a usable HOME the folder is relative to the working directory.
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "state" / "tovrick-relay";
}

Result<link::PemIdentity> load_or_create_identity(const fs::path& folder) {
    if (auto made = make_owner_only_folder(folder); !made) return std::unexpected(made.error());
    const auto cert_path = folder / kCertFile;
    const auto key_path = folder / kKeyFile;
    std::error_code ec;
    if (fs::exists(cert_path, ec) && fs::exists(key_path, ec)) {
        auto cert = read_text(cert_path);
        // A failed certificate read is carried over into `key`, so the one check below covers both
        // files.
        auto key = cert ? read_text(key_path) : Result<std::string>(std::unexpected(cert.error()));
        if (!key) return std::unexpected(key.error());
        if (!link::pem_fingerprint(*cert)) return fail(cert_path.string() + " holds no certificate");
        return link::PemIdentity{*cert, *key};
    }
    auto made = link::make_self_signed_identity("tovrick");
    if (!made) return std::unexpected(made.error());
    // The key first: a certificate on disk always has its key beside it.
    if (auto k = write_private(key_path, made->private_key); !k) return std::unexpected(k.error());
    // On a first run, stopping before this leaves a key alone. The next start doesn't take that
    // for an identity and makes a new pair.
    if (auto c = write_private(cert_path, made->certificate); !c) return std::unexpected(c.error());
    return made;
}

}  // namespace tovrick::relay
