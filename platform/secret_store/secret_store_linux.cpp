#include "platform/secret_store/secret_store.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrick::platform {

namespace {

constexpr std::uint8_t blob_version = 1;
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::string_view derivation_context = "tovrick data protection v1";

static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == key_size);

// A key in memory, wiped when it goes away.
struct Key {
    std::array<std::uint8_t, key_size> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::mutex files_mutex;
std::optional<SecretStoreFiles> files_override;

Result<SecretStoreFiles> current_files() {
    std::lock_guard lock(files_mutex);
    if (files_override) return *files_override;
    return default_secret_store_files();
}

Error system_error(std::string_view what, const std::filesystem::path& path, int err) {
    return Error{std::string(what) + " " + path.string() + ": " + std::strerror(err)};
}

bool init_sodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whoever else could write the key, or plant it before us, could open every value.
Result<void> check_private(const struct stat& st, std::string_view what, const std::filesystem::path& path) {
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return fail(std::string(what) + " " + path.string() + " is not private to this account (owner " +
                    std::to_string(st.st_uid) + ", mode " + octal_mode(st.st_mode) + ")");
    return {};
}

// The key's folder, when it exists: a real folder of this account that nobody else may enter.
Result<bool> check_key_folder(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(system_error("can't inspect the key folder", dir, errno));
    }
    if (!S_ISDIR(st.st_mode)) return fail("the key folder " + dir.string() + " is not a folder");
    if (auto ok = check_private(st, "the key folder", dir); !ok) return std::unexpected(ok.error());
    return true;
}

// Reads exactly 32 bytes; nothing when the file does not exist.
Result<std::optional<std::array<std::uint8_t, key_size>>> read_key_file(const std::filesystem::path& path) {
    if (const auto dir = path.parent_path(); !dir.empty())
        if (auto folder = check_key_folder(dir); !folder) return std::unexpected(folder.error());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(system_error("can't open the key file", path, errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(system_error("can't inspect the key file", path, err));
    }
    if (auto ok = S_ISREG(st.st_mode) ? check_private(st, "the key file", path)
                                      : fail("the key file " + path.string() + " is not a regular file");
        !ok) {
        ::close(fd);
        return std::unexpected(ok.error());
    }
    std::array<std::uint8_t, key_size + 1> buffer{};
    std::size_t got = 0;
    while (got < buffer.size()) {
        const auto n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(system_error("can't read the key file", path, err));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::array<std::uint8_t, key_size> key{};
    std::memcpy(key.data(), buffer.data(), key_size);
    sodium_memzero(buffer.data(), buffer.size());
    if (got != key_size) return fail("the key file " + path.string() + " is damaged (it must hold exactly 32 bytes)");
    return key;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Writes a new random key under a private temporary name and moves it into place
// only when no key is there yet, so racing creators all end up with the same key.
Result<void> create_key_file(const std::filesystem::path& path) {
    const auto dir = path.parent_path();
    auto folder = dir.empty() ? Result<bool>(true) : check_key_folder(dir);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) {
        std::error_code ec;
        if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return fail("can't create " + dir.parent_path().string() + ": " + ec.message());
        // Created private from the start: a chmod afterwards would leave a window.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(system_error("can't create", dir, errno));
        if (auto made = check_key_folder(dir); !made) return std::unexpected(made.error());
    }
    std::array<std::uint8_t, 8> tag{};
    randombytes_buf(tag.data(), tag.size());
    std::string suffix(".");
    suffix.append(std::to_string(::getpid())).append(".").append(std::to_string(tag[0] | tag[1] << 8 | tag[2] << 16)).append(".tmp");
    auto temp = path;
    temp += suffix;

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(system_error("can't create the key file", temp, errno));
    Key key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    auto written = write_all(fd, key.bytes);
    if (written && ::fsync(fd) != 0) written = fail(std::strerror(errno));
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return fail("can't write the key file " + temp.string() + ": " + written.error().text());
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        if (err != EEXIST) return std::unexpected(system_error("can't move the key file into place as", path, err));
    }
    return {};
}

Result<std::string> read_machine_id(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string id;
    if (!in || !std::getline(in, id)) return fail("can't read the machine identity " + path.string());
    while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t')) id.pop_back();
    if (id.empty()) return fail("the machine identity " + path.string() + " is empty");
    return id;
}

// The sealing key: the account's master key mixed with this machine's identity and
// the account's user id, so a copied key file does not open values elsewhere.
Result<void> derive_key(const std::array<std::uint8_t, key_size>& master, const SecretStoreFiles& files, Key& out) {
    auto machine = read_machine_id(files.machine_id);
    if (!machine) return std::unexpected(machine.error());
    const std::uint32_t uid = ::geteuid();
    crypto_generichash_state state;
    crypto_generichash_init(&state, master.data(), master.size(), out.bytes.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(derivation_context.data()), derivation_context.size());
    const std::uint8_t separator = 0;
    crypto_generichash_update(&state, &separator, 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(machine->data()), machine->size());
    crypto_generichash_update(&state, &separator, 1);
    const std::array<std::uint8_t, 4> uid_bytes{std::uint8_t(uid), std::uint8_t(uid >> 8), std::uint8_t(uid >> 16), std::uint8_t(uid >> 24)};
    crypto_generichash_update(&state, uid_bytes.data(), uid_bytes.size());
    crypto_generichash_final(&state, out.bytes.data(), out.bytes.size());
    sodium_memzero(&state, sizeof state);
    return {};
}

Result<void> load_key(const SecretStoreFiles& files, bool create, Key& out) {
    auto master = read_key_file(files.key_file);
    if (!master) return std::unexpected(master.error());
    if (!*master && create) {
        if (auto created = create_key_file(files.key_file); !created) return created;
        master = read_key_file(files.key_file);
        if (!master) return std::unexpected(master.error());
    }
    if (!*master) return fail("this account has no key file " + files.key_file.string());
    auto derived = derive_key(**master, files, out);
    sodium_memzero((*master)->data(), key_size);
    return derived;
}

// The associated data: the blob's version and the label.
std::vector<std::uint8_t> associated_data(std::string_view label) {
    std::vector<std::uint8_t> ad(1 + label.size());
    ad[0] = blob_version;
    std::memcpy(ad.data() + 1, label.data(), label.size());
    return ad;
}

}  // namespace

namespace {

// The account's home folder: $HOME when it is absolute, else the password database's.
std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home);
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<SecretStoreFiles> default_secret_store_files() {
    if (::geteuid() == 0) return SecretStoreFiles{"/var/lib/tovrick/secret.key"};
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return SecretStoreFiles{std::filesystem::path(xdg) / "tovrick" / "secret.key"};
    const auto home = home_folder();
    if (!home) return fail("this account has no home folder to keep its key file in");
    return SecretStoreFiles{*home / ".local/share" / "tovrick" / "secret.key"};
}

void use_secret_store_files(std::optional<SecretStoreFiles> files) {
    std::lock_guard lock(files_mutex);
    files_override = std::move(files);
}

Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> data, std::string_view label) {
    if (!init_sodium()) return fail("the cryptography library can't start");
    const auto files = current_files();
    if (!files) return std::unexpected(files.error());
    Key key;
    if (auto loaded = load_key(*files, true, key); !loaded) return std::unexpected(loaded.error());

    std::vector<std::uint8_t> blob(1 + nonce_size + data.size() + tag_size);
    blob[0] = blob_version;
    randombytes_buf(blob.data() + 1, nonce_size);
    const auto ad = associated_data(label);
    unsigned long long sealed_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + 1 + nonce_size, &sealed_len, data.data(), data.size(),
                                               ad.data(), ad.size(), nullptr, blob.data() + 1, key.bytes.data());
    blob.resize(1 + nonce_size + sealed_len);
    return blob;
}

Result<SecretBytes> unprotect_data(std::span<const std::uint8_t> blob, std::string_view label) {
    if (!init_sodium()) return fail("the cryptography library can't start");
    if (blob.size() < 1 + nonce_size + tag_size) return fail("the protected value is too short");
    if (blob[0] != blob_version) return fail("the protected value has the unknown version " + std::to_string(blob[0]));
    const auto files = current_files();
    if (!files) return std::unexpected(files.error());
    Key key;
    if (auto loaded = load_key(*files, false, key); !loaded) return std::unexpected(loaded.error());

    const auto sealed = blob.subspan(1 + nonce_size);
    std::vector<std::uint8_t> plain(sealed.size() - tag_size);
    const auto ad = associated_data(label);
    unsigned long long plain_len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, sealed.data(), sealed.size(), ad.data(),
                                                   ad.size(), blob.data() + 1, key.bytes.data()) != 0)
        return fail("the value wasn't protected for this purpose by this account on this computer, or was altered");
    plain.resize(plain_len);
    return SecretBytes(std::move(plain));
}

}  // namespace tovrick::platform
