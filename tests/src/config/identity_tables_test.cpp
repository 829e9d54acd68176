/*
 * Exercises reading and saving of the [host], [code] and [controller] tables in config.toml. A
 * test writes TOML text or calls a save function, then looks at the result through the program's
 * reader, through python_toml as JSON, or as raw text where layout matters. parsed() feeds the
 * file to readers that take a parsed table, while load_host_table() goes to the file itself and
 * may rewrite it. Secrets are protected with the key file and machine identity that SecretTest
 * sets up, so they open only while those stay in place. A trace::Capture has to exist before the
 * call whose warnings it gathers.
 */
#include <future>
#include <thread>

#include "base/base64.hpp"
#include "base/trace_capture.hpp"
#include "config/config_file.hpp"
#include "config/control_code.hpp"
#include "config/controller_identity.hpp"
#include "config/host_table.hpp"
#include "config/ui_writers.hpp"
#include "link/host/host_status.hpp"
#include "link/host/pairing_state.hpp"
#include "proto/hex.hpp"
#include "secret_fixture.hpp"

namespace tovrick::link {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of the
// type, not beside the tests. It makes a failed list comparison show key, name and since.
void PrintTo(const PairedController& c, std::ostream* os) { *os << "{" << c.key << ", " << c.name << ", " << c.since << "}"; }
}  // namespace tovrick::link

namespace tovrick::config::testing {
namespace {

// Gives a distinct, valid 64-digit key for each n: hex_key(10) is 62 zeros followed by "0a". The
// buffer holds the 64 digits and the terminator.
std::string hex_key(int n) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064x", n);
    return buf;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

class IdentityTables : public SecretTest {
protected:
    ::toml::table parsed() const {
        // A missing file is parsed as empty text. Text that doesn't parse is recorded as a test
        // failure and gives an empty table, so the caller goes on to its own checks.
        auto root = toml::parse_values(read_file().value_or(""));
        EXPECT_TRUE(root) << root.error().text();
        return root ? std::move(*root) : ::toml::table{};
    }
    // Picks out the warnings in the order they were traced, so a test can compare the whole list
    // and notice an unexpected extra one.
    std::vector<std::string> warnings(const trace::Capture& capture) const {
        std::vector<std::string> out;
        for (const auto& e : capture.events())
            if (e.level == trace::Level::warn) out.push_back(e.message);
        return out;
    }
};

TEST_F(IdentityTables, PairedEntriesAreReadByTheirRules) {
    // One hundred characters, well past the 64 that a stored name keeps.
    const std::string name100(100, 'n');
    write_file("[host]\n"
               "paired = [\n"
               "  { key = \"" + hex_key(1).substr(1) + "\", name = \"short key\" },\n"
               "  { key = \"  " + std::string(64, 'A') + " \", name = \"" + name100 + "\" },\n"
               "  \"not a table\",\n"
               "  { key = \"" + hex_key(3) + "\", since = 2026-03-01 },\n"
               "  { key = \"" + hex_key(4) + "\", since = 2026-03-01T10:30:00.900+01:00, name = 5 },\n"
               "  { key = \"" + hex_key(5) + "\", since = \"2026-03-01T09:30:00Z\" },\n"
               "  { key = \"" + hex_key(6) + "\", since = 2026-03-01T09:30:00 },\n"
               "]\n");
    const auto stored = read_host_table(parsed());
    // The 63-digit key and the bare string are dropped, and the others keep their order. The key
    // of 64 'A's is trimmed and lowercased, and its name is cut to 64. A date alone means midnight
    // UTC, a time without an offset is taken as UTC, and 10:30:00.900+01:00 becomes 09:30:00 UTC
    // with its fraction dropped: 1772323200000 + 34200000 = 1772357400000. A since given as a
    // string counts as 0, and a numeric name as empty.
    const std::vector<PairedController> expected{
        {std::string(64, 'a'), std::string(64, 'n'), 0},
        {hex_key(3), "", 1772323200000},
        {hex_key(4), "", 1772357400000},
        {hex_key(5), "", 0},
        {hex_key(6), "", 1772357400000},
    };
    EXPECT_EQ(stored.paired, expected);
    EXPECT_FALSE(stored.paired_at_root);
}

TEST_F(IdentityTables, PairingStateRoundTripsKeepingTheNewest64) {
    PairingSnapshot snapshot{"482913", {}, true};
    // The times step by whole seconds because the reader drops fractions; otherwise the entries
    // could not compare equal after the round trip. The last entry has no time at all.
    for (int i = 0; i < 70; ++i) snapshot.paired.push_back({hex_key(i), "pc " + std::to_string(i), i == 69 ? 0 : 1772357400000 + i * 1000});
    snapshot.paired[68].since = 253402300800000;  // year 10000: left out
    save_pairing_state(snapshot);

    const auto text = *read_file();
    // A second parser has to accept the written text too, so a mistake shared by the program's
    // writer and reader would still show.
    EXPECT_FALSE(python_toml(text).is_null());
    const auto stored = read_host_table(parsed());
    EXPECT_EQ(stored.pairing_code, "482913");
    EXPECT_TRUE(stored.pairing_locked);
    ASSERT_EQ(stored.paired.size(), 64u);
    // Newest means last in the list, not latest by since. Of 70 entries the first 6 go, so stored
    // index n is snapshot index n + 6: 61 is 67, 62 is the year 10000 entry and 63 is the one
    // without a time.
    EXPECT_EQ(stored.paired.front(), snapshot.paired[6]);
    EXPECT_EQ(stored.paired[61], snapshot.paired[67]);
    EXPECT_EQ(stored.paired[62].since, 0);
    EXPECT_EQ(stored.paired.back().since, 0);
    EXPECT_NE(text.find("# Paired controllers (their public keys)"), std::string::npos);

    // Saving an empty list removes the key rather than writing an empty array, while
    // pairing_locked is written out even when false.
    snapshot.paired.clear();
    snapshot.locked = false;
    save_pairing_state(snapshot);
    const auto json = python_toml(*read_file());
    EXPECT_FALSE(json["host"].contains("paired"));
    EXPECT_TRUE(json["host"].contains("pairing"));
    EXPECT_EQ(json["host"]["pairing_locked"], false);
    EXPECT_EQ(read_file()->find("482913"), std::string::npos);  // the code is stored protected
}

TEST_F(IdentityTables, ARootPairedListIsReadOnceAndMovedUnderHost) {
    // Here the list stands at the root of the file instead of under [host].
    write_file("autostart = true\n\n[[paired]]\nkey = \"" + hex_key(1) + "\"\nname = \"old\"\n\n[[paired]]\nkey = \"" + hex_key(2) +
               "\"\nsince = 2026-03-01T09:30:00Z\n");
    // Unlike read_host_table(), this call also rewrites the file, so the JSON below already shows
    // the list under host. paired_at_root describes the file as it was before the move.
    const auto stored = load_host_table();
    EXPECT_TRUE(stored.paired_at_root);
    ASSERT_EQ(stored.paired.size(), 2u);
    const auto json = python_toml(*read_file());
    EXPECT_FALSE(json.contains("paired"));
    ASSERT_EQ(json["host"]["paired"].size(), 2u);
    EXPECT_EQ(json["host"]["paired"][0]["name"], "old");
    // Loading again finds the same entries in their new place and has nothing left to move.
    EXPECT_EQ(load_host_table().paired, stored.paired);
    EXPECT_FALSE(load_host_table().paired_at_root);
}

TEST_F(IdentityTables, FailedPairingSaveWarnsAndLeavesTheFile) {
    // host is a number here, so there is no table to save into, and replacing it would lose what
    // the user wrote.
    write_file("host = 5\n");
    trace::Capture capture(trace::Level::warn);
    // The save returns nothing to check; a failure is visible only as the warning.
    save_pairing_state({"222222", {}, false});
    EXPECT_EQ(warnings(capture), std::vector<std::string>{"can't save the pairing state: `host` in config.toml must be a table"});
    EXPECT_EQ(read_file(), "host = 5\n");
}

TEST_F(IdentityTables, HostSecretsThatDontUnprotectAreMissingWithAWarning) {
    // Three blobs that all decrypt under the purpose they were made for: a good 32-byte key, a
    // code protected for another purpose, and a value that opens but is no pairing code.
    const auto key = protect_secret_b64(std::vector<std::uint8_t>(32, 7), SecretPurpose::HostIdentity);
    const auto wrong_purpose = protect_secret_b64(bytes("123456"), SecretPurpose::HostIdentity);
    // The literal is split because a hex escape takes every hex digit that follows; unsplit, the
    // digits 3456 would become part of the \x01 escape.
    const auto not_a_code = protect_secret_b64(bytes("12\x01" "3456"), SecretPurpose::PairingCode);
    write_file("host = { key = \"" + *key + "\", pairing = \"" + *wrong_purpose + "\", pairing_locked = \"yes\" }\n");
    trace::Capture capture(trace::Level::warn);
    auto stored = read_host_table(parsed());
    ASSERT_TRUE(stored.key);
    // One unreadable secret doesn't spoil the table: the key beside it is still returned.
    EXPECT_EQ(stored.key->size(), 32u);
    EXPECT_FALSE(stored.pairing_code);
    // A string is not accepted as a boolean, so "yes" reads as unlocked. It adds no warning, which
    // is why exactly one is expected below.
    EXPECT_FALSE(stored.pairing_locked);
    ASSERT_EQ(warnings(capture).size(), 1u);
    EXPECT_TRUE(warnings(capture)[0].starts_with("config.toml: can't read [host] pairing (CryptUnprotectData (was config.toml"));

    // Both values open under the right purpose this time and are refused for their content: a
    // control character inside the code, and a key of 5 bytes instead of 32.
    write_file("[host]\npairing = \"" + *not_a_code + "\"\nkey = \"" + *protect_secret_b64(bytes("short"), SecretPurpose::HostIdentity) + "\"\n");
    stored = read_host_table(parsed());
    EXPECT_FALSE(stored.pairing_code);
    EXPECT_FALSE(stored.key);
}

TEST_F(IdentityTables, AnInlineHostTableBecomesAStandardOneKeepingItsKeys) {
    write_file("# mine\nhost = { key = \"k\", extra = 1 }\nautostart = true\n");
    // The edit only asks for the host table; turning the inline form into a [host] section is a
    // side effect of that request.
    ASSERT_TRUE(update_config([](toml::Document& d) { return get_or_create_host_table(d); }));
    const auto json = python_toml(*read_file());
    EXPECT_EQ(json["host"]["key"], "k");
    EXPECT_EQ(json["host"]["extra"], 1);
    // A root key written below a [host] header would belong to host, so the new section has to end
    // up after autostart.
    EXPECT_EQ(json["autostart"], true);
    // The comment travels with the table and stays directly above its header.
    EXPECT_NE(read_file()->find("# mine\n[host]\n"), std::string::npos) << *read_file();
}

TEST_F(IdentityTables, ControlCodeIsSavedProtectedAndReadBack) {
    SavedControlCode code{123456789, {}};
    // Sixteen different bytes, 0 to 165, so a swapped or shortened secret would not compare equal.
    for (std::size_t i = 0; i < 16; ++i) code.secret[i] = static_cast<std::uint8_t>(i * 11);
    ASSERT_TRUE(save_control_code(code));
    // load_settings() gives the stored form with the secret still protected;
    // read_saved_control_code() opens it.
    auto read = read_saved_control_code(load_settings().code);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->code, 123456789u);
    EXPECT_EQ(read->secret, code.secret);

    // Saving no code empties the [code] table but leaves the table itself in the file.
    ASSERT_TRUE(save_control_code(std::nullopt));
    EXPECT_EQ(python_toml(*read_file())["code"], nlohmann::json::object());
}

TEST_F(IdentityTables, UnusableSavedControlCodesGetANewOne) {
    // The secret must be exactly 16 bytes. This one opens correctly and is one byte short.
    const auto fifteen = *protect_secret_b64(std::vector<std::uint8_t>(15, 1), SecretPurpose::ControlCodeSecret);
    const auto sixteen = *protect_secret_b64(std::vector<std::uint8_t>(16, 1), SecretPurpose::ControlCodeSecret);
    const auto other_purpose = *protect_secret_b64(std::vector<std::uint8_t>(16, 1), SecretPurpose::PairingCode);
    // Each stored code breaks one rule: secret length, Base64 text, or number range. In "not
    // base64!" the space at offset 3 is the first bad symbol, and 4294967296 is 2^32, one more
    // than 32 bits can hold.
    const std::pair<ControlCode, std::string> cases[] = {
        {{5, fifteen}, "can't use the saved control code (the secret has the wrong length), getting a new one"},
        {{5, "not base64!"}, "can't use the saved control code (invalid symbol ' ' at offset 3), getting a new one"},
        {{-1, sixteen}, "invalid saved control code -1, getting a new one"},
        {{4294967296, sixteen}, "invalid saved control code 4294967296, getting a new one"},
    };
    for (const auto& [stored, warning] : cases) {
        // A new capture for each case, so the comparison also proves that one bad code gives
        // exactly one warning.
        trace::Capture capture(trace::Level::warn);
        EXPECT_FALSE(read_saved_control_code(stored));
        EXPECT_EQ(warnings(capture), std::vector<std::string>{warning});
    }
    trace::Capture capture(trace::Level::warn);
    EXPECT_FALSE(read_saved_control_code(ControlCode{5, other_purpose}));
    // Only the start is compared, since the text of the secret store error follows it.
    EXPECT_TRUE(warnings(capture).at(0).starts_with("can't use the saved control code (CryptUnprotectData"));

    write_file("code = 5\n");
    // Even clearing the code is refused when `code` isn't a table; the user's value is not
    // overwritten.
    const auto saved = save_control_code(std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "`code` in config.toml must be a table");
}

TEST_F(IdentityTables, ConsoleIdentitiesAreKeptOnceAndTheNewest32) {
    // Refused are empty and blank keys, line breaks inside a key, and anything above 1024
    // characters.
    for (const std::string& bad : std::vector<std::string>{"", "  ", "a\nb", "a\rb", std::string(1025, 'k')}) {
        const auto saved = save_controller_identity(bad);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), "invalid controller key");
    }
    EXPECT_FALSE(read_file());  // refused before touching the file
    // Trimming comes before the line break check, so a trailing newline is fine and k0 is what
    // gets stored.
    ASSERT_TRUE(save_controller_identity(" k0 \n"));
    const auto once = *read_file();
    EXPECT_NE(once.find("# The console's end-to-end encryption identity"), std::string::npos);
    // Saving a known key again leaves the file exactly as it was.
    ASSERT_TRUE(save_controller_identity("k0"));
    EXPECT_EQ(read_file(), once);
    // With k0 already there this makes 33 keys, one over the limit, so k0 drops out and k1 becomes
    // the first.
    for (int i = 1; i <= 32; ++i) ASSERT_TRUE(save_controller_identity("k" + std::to_string(i)));
    const auto keys = python_toml(*read_file())["controller"]["keys"];
    ASSERT_EQ(keys.size(), 32u);
    EXPECT_EQ(keys.front(), "k1");
    EXPECT_EQ(keys.back(), "k32");
    // The longest key that is still accepted.
    ASSERT_TRUE(save_controller_identity(std::string(1024, 'k')));

    write_file("controller = [1]\n");
    EXPECT_EQ(save_controller_identity("k").error().text(), "`controller` in config.toml must be a table");
}

// A saved key joins the array as it is written: its layout, its comments and the values
// the program would not write itself all stay.
TEST_F(IdentityTables, ASavedConsoleIdentityKeepsTheArraysFormatting) {
    struct Case {
        const char* before;
        const char* after;
    };
    // In turn: a new line copies the indent and trailing comma of its neighbours; a missing comma
    // goes after "b" and before its comment, not at the end of the line; a one-line array gets ",
    // " and no trailing comma; an empty array needs no separator.
    const Case cases[] = {
        {"[controller]\nkeys = [\n  \"a\", # the first account\n  \"b\",\n  1.5,\n]\n",
         "[controller]\nkeys = [\n  \"a\", # the first account\n  \"b\",\n  1.5,\n  \"c\",\n]\n"},
        {"[controller]\nkeys = [\n    \"a\", # one\n    \"b\" # two\n]\n",
         "[controller]\nkeys = [\n    \"a\", # one\n    \"b\", # two\n    \"c\",\n]\n"},
        {"[controller]\nkeys = [\"a\", 2.5] # mine\n", "[controller]\nkeys = [\"a\", 2.5, \"c\"] # mine\n"},
        {"[controller]\nkeys = [] # none yet\n", "[controller]\nkeys = [\"c\"] # none yet\n"},
    };
    for (const auto& c : cases) {
        write_file(c.before);
        ASSERT_TRUE(save_controller_identity("c"));
        EXPECT_EQ(read_file(), c.after);
    }
}

TEST_F(IdentityTables, ConsoleIdentityIsThisAccountsKey) {
    // Protected before the key file is switched, so it can't be opened afterwards, like an entry
    // saved by another account.
    const auto theirs = *protect_secret_b64(std::vector<std::uint8_t>(32, 1), SecretPurpose::ConsoleIdentity);
    use_key_file(dir_ / "mine" / "secret.key");
    const auto short_one = *protect_secret_b64(std::vector<std::uint8_t>(31, 2), SecretPurpose::ConsoleIdentity);
    const auto mine = *protect_secret_b64(std::vector<std::uint8_t>(32, 3), SecretPurpose::ConsoleIdentity);
    // Only the last of the three both opens and holds 32 bytes. The reader has to pass over the
    // other two instead of giving up on them.
    for (const auto& k : {theirs, short_one, mine}) ASSERT_TRUE(save_controller_identity(k));
    const auto key = read_console_identity(parsed());
    ASSERT_TRUE(key);
    EXPECT_EQ(std::vector<std::uint8_t>(key->bytes().begin(), key->bytes().end()), std::vector<std::uint8_t>(32, 3));
}

// The pairing state's operations save while they hold its lock; a settings writer on
// another thread never takes that lock, so both always finish.
TEST_F(IdentityTables, SavingUnderThePairingLockDoesNotDeadlockWithOtherWriters) {
    link::HostStatusWatch status({});
    // The callback runs for each change of the pairing state: it writes the file first and then
    // publishes the status.
    auto state = link::PairingState::create({"000000", {}, false}, [&](const PairingSnapshot& snapshot) {
        save_pairing_state(snapshot);
        link::publish_pairing_status(status, snapshot);
    });
    std::atomic<bool> stop{false};
    auto pairing = std::async(std::launch::async, [&] {
        for (int i = 0; i < 40; ++i) state->set_custom_code(std::to_string(100000 + i), false);
    });
    // This writer changes another key of the same config.toml, so the two loops compete for the
    // file.
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(save_theme(i % 2 ? Theme::dark : Theme::light));
    });
    // Adds a reader that keeps waiting on the status. Each wait is limited to 5 ms, so it soon
    // notices stop.
    auto watcher = std::async(std::launch::async, [&] {
        std::uint64_t seen = 0;
        while (!stop) seen = status.wait_for_change(seen, std::chrono::milliseconds{5});
    });
    // A loop that hangs shows up as a timeout here instead of passing unnoticed.
    EXPECT_EQ(pairing.wait_for(std::chrono::seconds{60}), std::future_status::ready);
    EXPECT_EQ(writer.wait_for(std::chrono::seconds{60}), std::future_status::ready);
    // Must come before the wait below, as the watcher leaves its loop only when stop is set.
    stop = true;
    watcher.wait();
    // The last code is 100000 + 39. Finding it in both the file and the status shows that neither
    // was left behind by the theme saves.
    EXPECT_EQ(read_host_table(parsed()).pairing_code, "100039");
    EXPECT_EQ(status.get().pairing_code, "100039");
}

}  // namespace
}  // namespace tovrick::config::testing
