/*
 * Exercises the protection of stored secrets together with the key file behind it. Text made by
 * protect_secret_b64() opens only with the same purpose, key file and machine identity. Tests
 * change one of these, or the stored bytes, and expect a refusal. The key file is created by the
 * first protect call, so a test that inspects it has to protect something first. The last tests
 * cover ownership and permissions of the file and its folder, some of them only when run as root.
 */
#include "config/secret.hpp"

#include <fstream>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/base64.hpp"
#include "platform/secret_store/secret_store.hpp"
#include "secret_fixture.hpp"

namespace tovrick::config::testing {
namespace {

// The same sentence stands for a wrong purpose, account or computer and for altered data, so the
// message doesn't tell which of them it was.
constexpr std::string_view unprotect_error = "CryptUnprotectData (was config.toml copied from another computer?)";

using Purpose = SecretPurpose;
// Listed by hand: a purpose missing here goes untested. Six purposes give 30 wrong pairs in the
// round trip test.
constexpr Purpose all_purposes[] = {Purpose::HostIdentity, Purpose::PairingCode, Purpose::ConsoleIdentity,
                                    Purpose::SavedDeviceCode, Purpose::ControlCodeSecret, Purpose::AuthSession};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<std::uint8_t> plain(const SecretBytes& b) { return {b.bytes().begin(), b.bytes().end()}; }

// On failure it records the error and returns "", so the calling test goes on and its own checks
// decide.
std::string stored(std::string_view data, Purpose purpose) {
    auto text = protect_secret_b64(bytes(data), purpose);
    EXPECT_TRUE(text) << text.error().text();
    return text.value_or("");
}

class Secrets : public SecretTest {};

TEST_F(Secrets, EveryPurposeRoundTripsAndOpensForNoOther) {
    // The last three bytes are one UTF-8 character, showing that values pass through as plain
    // bytes.
    const std::string value = "a secret value \xe2\x9c\x93";
    for (auto purpose : all_purposes) {
        const auto text = stored(value, purpose);
        const auto opened = unprotect_secret_b64(text, purpose);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(plain(*opened), bytes(value));
        for (auto other : all_purposes) {
            if (other == purpose) continue;
            const auto wrong = unprotect_secret_b64(text, other);
            ASSERT_FALSE(wrong);
            EXPECT_EQ(wrong.error().sentence(), unprotect_error);
        }
    }
}

TEST_F(Secrets, EmptyValueRoundTrips) {
    const auto opened = unprotect_secret_b64(stored("", Purpose::AuthSession), Purpose::AuthSession);
    ASSERT_TRUE(opened) << opened.error().text();
    // An empty secret is a valid result without bytes, distinct from an error.
    EXPECT_TRUE(opened->empty());
}

TEST_F(Secrets, EachProtectionIsFresh) {
    // Equal values give different texts, so stored texts can't be compared to find out whether a
    // secret changed.
    EXPECT_NE(stored("same", Purpose::PairingCode), stored("same", Purpose::PairingCode));
}

TEST_F(Secrets, EveryFlippedBitIsRefused) {
    // Works on the decoded bytes, because a changed character in the text could already fail as
    // Base64 and never reach the check tested here.
    const auto blob = *base64_decode(stored("123456", Purpose::PairingCode));
    for (std::size_t i = 0; i < blob.size(); ++i) {
        auto altered = blob;
        // Changes the lowest bit of one byte at a time, so no position in the blob is left
        // uncovered.
        altered[i] ^= 0x01;
        const auto opened = protect_secret(altered, Purpose::PairingCode, SecretDirection::unprotect);
        ASSERT_FALSE(opened) << "byte " << i;
        EXPECT_EQ(opened.error().sentence(), unprotect_error);
    }
    auto cut = blob;
    // Too little is left to be a whole blob, which has to end in an error as well.
    cut.resize(10);
    EXPECT_FALSE(protect_secret(cut, Purpose::PairingCode, SecretDirection::unprotect));
}

TEST_F(Secrets, AnotherAccountOrComputerCantOpenIt) {
    const auto text = stored("host key", Purpose::HostIdentity);

    use_key_file(dir_ / "other-account" / "secret.key");
    // Creating the second key first makes the refusal below come from a different key and not from
    // a missing one.
    ASSERT_TRUE(protect_secret_b64(bytes("x"), Purpose::HostIdentity));  // that account has a key of its own
    auto opened = unprotect_secret_b64(text, Purpose::HostIdentity);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().sentence(), unprotect_error);

    // Now there is no key file at all, and the caller gets the same error.
    use_key_file(dir_ / "no-account" / "secret.key");
    opened = unprotect_secret_b64(text, Purpose::HostIdentity);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().sentence(), unprotect_error);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "no-account" / "secret.key"));  // unprotecting never creates a key

    use_key_file(key_file());
    // The right key file with another machine identity: the key alone is not enough.
    write_machine_id("fedcba9876543210fedcba9876543210");
    opened = unprotect_secret_b64(text, Purpose::HostIdentity);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().sentence(), unprotect_error);

    // With both restored the text opens again, so the failed attempts damaged neither the text nor
    // the key file.
    write_machine_id("0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(unprotect_secret_b64(text, Purpose::HostIdentity));
}

TEST_F(Secrets, WhiteSpaceAroundTheStoredTextIsIgnored) {
    const auto text = stored("code", Purpose::PairingCode);
    // White space goes beyond ASCII here: the last case has a no-break space in front and an
    // ideographic space behind, both as UTF-8.
    for (const std::string& padded : {"  " + text + "\r\n", "\n\t" + text, "\xc2\xa0" + text + "\xe3\x80\x80"}) {
        const auto opened = unprotect_secret_b64(padded, Purpose::PairingCode);
        ASSERT_TRUE(opened) << padded;
        EXPECT_EQ(plain(*opened), bytes("code"));
    }
}

TEST_F(Secrets, UrlSafeAlphabetIsRefusedBeforeUnprotecting) {
    const auto text = stored("code", Purpose::PairingCode);
    // These two replace '+' and '/' in URL-safe Base64. The error names the symbol and its offset,
    // so decoding failed before the secret store was asked.
    for (const char c : {'-', '_'}) {
        auto altered = text;
        altered[4] = c;
        const auto opened = unprotect_secret_b64(altered, Purpose::PairingCode);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), std::string("invalid symbol '") + c + "' at offset 4");
    }
}

TEST_F(Secrets, KeyFileIsPrivateRandomAndNeverHoldsThePlainValue) {
    const std::string value = "pairing-123456-plain-marker";
    // Called only for its side effect of creating the key file; the returned text isn't needed.
    stored(value, Purpose::PairingCode);
    struct stat st{};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    // The mask leaves out the file type bits. What remains must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    std::ostringstream content;
    content << std::ifstream(key_file(), std::ios::binary).rdbuf();
    EXPECT_EQ(content.str().find("plain-marker"), std::string::npos);
    // No temporary key file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_file().parent_path()), {}), 1);
}

TEST_F(Secrets, RacingFirstUsersAgreeOnOneKey) {
    // Sized before the threads start, so each thread's reference into the vector stays valid and
    // no two share an element.
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    // No key file exists yet, so all eight may try to create it. If one protected with a key that
    // another then replaced, its text would fail to open below.
    for (auto& t : texts) threads.emplace_back([&t] { t = protect_secret_b64(bytes("race"), Purpose::PairingCode).value_or(""); });
    for (auto& t : threads) t.join();
    for (const auto& t : texts) {
        const auto opened = unprotect_secret_b64(t, Purpose::PairingCode);
        ASSERT_TRUE(opened) << (opened ? "" : opened.error().text());
    }
}

TEST_F(Secrets, DamagedKeyFileIsAnErrorAndStaysUntouched) {
    // Folder and file get private modes, so the wrong length is the only reason left to refuse the
    // key.
    std::filesystem::create_directories(key_file().parent_path());
    ::chmod(key_file().parent_path().c_str(), 0700);
    std::ofstream(key_file(), std::ios::binary) << "short";
    ::chmod(key_file().c_str(), 0600);
    const auto text = protect_secret_b64(bytes("x"), Purpose::PairingCode);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().sentence(), "CryptProtectData");
    // Still the 5 bytes written above. The file must not be replaced by a new key, as secrets made
    // with the old one could then never be opened.
    EXPECT_EQ(std::filesystem::file_size(key_file()), 5u);
}

// A key that another account could have planted or could read opens nothing.
TEST_F(Secrets, AKeyFileOrFolderOthersCouldReachIsRefused) {
    struct Case {
        const char* name;
        mode_t folder;
        mode_t file;
        bool foreign_owner;
    };
    // Each case breaks a single rule and keeps the other two, so a refusal can be traced to that
    // rule.
    const std::vector<Case> cases{{"folder open to all", 0777, 0600, false},
                                  {"file readable by others", 0700, 0644, false},
                                  {"file of another account", 0700, 0600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreign_owner && ::geteuid() != 0) continue;  // only root can hand a file to someone else
        std::filesystem::remove_all(key_file().parent_path());
        std::filesystem::create_directories(key_file().parent_path());
        // A key of the right length, so only access rights or ownership can cause the refusal.
        std::ofstream(key_file(), std::ios::binary) << std::string(32, 'k');
        // Set explicitly because the umask may have removed bits when the folder and file were
        // created.
        ASSERT_EQ(::chmod(key_file().parent_path().c_str(), c.folder), 0);
        ASSERT_EQ(::chmod(key_file().c_str(), c.file), 0);
        if (c.foreign_owner) {
            ASSERT_EQ(::chown(key_file().c_str(), 65534, 65534), 0);
        }
        const auto text = protect_secret_b64(bytes("x"), Purpose::PairingCode);
        ASSERT_FALSE(text);
        EXPECT_NE(text.error().text().find("is not private to this account"), std::string::npos) << text.error().text();
    }
}

TEST_F(Secrets, ANewKeyFolderIsPrivateWhateverTheUmask) {
    // With no umask the folder's mode depends on the code alone. The old value is put back before
    // the assertions, since a failed one returns early and the umask applies to the whole process.
    const auto old = ::umask(0);
    stored("v", Purpose::PairingCode);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// An account started with an empty environment keeps its key under its own home, never
// in a folder shared with other accounts.
TEST(SecretStoreFiles, WithoutHomeOrXdgTheKeyStaysInTheAccountsHome) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another account";
    // Giving up root can't be undone, so it happens in a child process and the test run keeps its
    // rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: once the user id is no longer root, the process may not
        // switch groups. Exit code 2 marks a failed switch, apart from 1 for a wrong path.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        ::clearenv();
        const auto files = platform::default_secret_store_files();
        // Finding no place for the key is acceptable too; only a path under /tmp fails.
        const bool ok = !files || !files->key_file.string().starts_with("/tmp");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tovrick::config::testing
