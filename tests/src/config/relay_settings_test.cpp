/*
 * Exercises the relay server settings: how a fingerprint setting becomes a kind of trust, when a
 * change is published, and what is written to config.toml. build_relay_settings() turns the raw
 * strings into settings, and reload_relay_settings() publishes them through the shared watch,
 * whose version rises only when they differ. save_server_config() edits the file and then
 * publishes the same way. The trust-on-first-use tests go through ServerTrustStore, which keeps
 * one server and fingerprint pair and saves it under [server_trust].
 */
#include "config/relay_settings.hpp"

#include "base/trace_capture.hpp"
#include "config/comments.hpp"
#include "config/settings.hpp"
#include "config_fixture.hpp"
#include "platform/host_description/host_description.hpp"
#include "proto/hex.hpp"

namespace tovrick::config::testing {
namespace {

// 32 bytes in normal form, lowercase and without colons, so results can be compared with it
// directly.
const std::string pin_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Fingerprints made from different fill values never match, and fingerprint_of(0xab) prints as
// "ab" repeated.
Fingerprint fingerprint_of(std::uint8_t fill) {
    Fingerprint fp;
    fp.fill(fill);
    return fp;
}

class RelaySettingsTest : public ConfigTest {};

TEST(Fingerprint, NormalForms) {
    // Case and surrounding white space don't matter, "ca" is another word for "webpki", and colons
    // are dropped, so ":::" ends up the same as an empty setting.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"webpki", "webpki"}, {"  WebPKI \n", "webpki"}, {"ca", "webpki"}, {"CA", "webpki"}, {"", ""}, {":::", ""},
        {"00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff", pin_hex},
    };
    for (const auto& [setting, normal] : cases) EXPECT_EQ(normalize_fingerprint(setting), normal) << setting;
    // Neither a known word nor a full fingerprint: an error, not an empty result.
    EXPECT_FALSE(normalize_fingerprint("abc"));
    EXPECT_FALSE(normalize_fingerprint("webpkix"));
}

TEST_F(RelaySettingsTest, BuildChoosesTheTrustAndCopiesTheHostDescription) {
    // The fallback address is trimmed as well; one that is blank, as in the next call, counts as
    // none.
    const auto webpki = build_relay_settings("a:1", " CA ", "  fb:443 ");
    EXPECT_TRUE(std::holds_alternative<Webpki>(webpki->trust));
    EXPECT_EQ(webpki->fallback, "fb:443");
    EXPECT_EQ(webpki->computer_name, platform::host_description().computer_name);
    EXPECT_EQ(webpki->os_description, platform::host_description().os_description);

    const auto pinned = build_relay_settings("a:1", pin_hex, " ");
    ASSERT_TRUE(std::holds_alternative<FixedFingerprint>(pinned->trust));
    EXPECT_EQ(fingerprint_setting(pinned->trust), pin_hex);
    EXPECT_FALSE(pinned->fallback);

    // No fingerprint means remembering the first certificate seen, which needs a store to keep it
    // in.
    const auto remember = build_relay_settings("a:1", "", "");
    ASSERT_TRUE(std::holds_alternative<Remember>(remember->trust));
    EXPECT_TRUE(std::get<Remember>(remember->trust).store);

    trace::Capture capture(trace::Level::error);
    // A fingerprint that can't be read must not weaken the check. The trust stays a fixed pin,
    // never Remember or Webpki, and the given fallback is dropped too.
    const auto invalid = build_relay_settings("a:1", "12:34", "fb:443");
    ASSERT_TRUE(std::holds_alternative<FixedFingerprint>(invalid->trust));
    EXPECT_EQ(std::get<FixedFingerprint>(invalid->trust).pin, Fingerprint{});
    EXPECT_FALSE(invalid->fallback);
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_TRUE(capture.events()[0].message.starts_with("config.toml: invalid server_fp (")) << capture.events()[0].message;
    EXPECT_TRUE(capture.events()[0].message.ends_with("), refusing to connect"));
}

TEST_F(RelaySettingsTest, ReloadPublishesOnlyRealChangesWithTheSettingsFallback) {
    // The watch starts at version 0 with the built-in server, its fallback and webpki.
    const auto watch = relay_settings_watch();
    EXPECT_EQ(watch->get()->server, builtin_server);
    EXPECT_EQ(watch->get()->fallback, builtin_server_fallback);
    trace::Capture capture(trace::Level::info);

    // Equal to what is already published, so there is neither a new version nor a log line.
    reload_relay_settings({std::string(builtin_server), "webpki"});
    EXPECT_EQ(watch->version(), 0u);
    EXPECT_TRUE(capture.events().empty());

    // The built-in fallback belongs to the built-in server only, so another server gets none.
    reload_relay_settings({"other:4433", pin_hex});
    EXPECT_EQ(watch->version(), 1u);
    EXPECT_FALSE(watch->get()->fallback);
    const auto lines = capture.with_message("relay server settings changed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*lines[0].field("server"), "other:4433");
    EXPECT_EQ(*lines[0].field("pinned"), "true");

    reload_relay_settings({"other:4433", pin_hex});
    EXPECT_EQ(watch->version(), 1u);
    // Going back to the built-in server restores its fallback. With an empty fingerprint nothing
    // is pinned, so the log says "false".
    reload_relay_settings({std::string(builtin_server), ""});
    EXPECT_EQ(watch->version(), 2u);
    EXPECT_EQ(watch->get()->fallback, builtin_server_fallback);
    EXPECT_EQ(*capture.with_message("relay server settings changed")[1].field("pinned"), "false");
}

TEST_F(RelaySettingsTest, SavingTheBuiltInServerRemovesItAndKeepsTheHeader) {
    // The comment directly above server goes with it. The header is set apart by a blank line and
    // stays, as does the comment of the next key.
    write_file("# my header\n# second line\n\n# the server\nserver = \"x:1\"\nserver_fp = \"" + pin_hex + "\"\n# mine\nlanguage = \"en\"\n");
    ASSERT_TRUE(save_server_config({std::string(builtin_server), "webpki"}));
    EXPECT_EQ(read_file(), "# my header\n# second line\n\n# mine\nlanguage = \"en\"\n");

    // An empty fingerprint differs from the built-in "webpki", so it must be written out. It goes
    // above [code], because below that header it would be a key of code.
    write_file("# my header\n\nserver = \"x:1\"\nautostart = false\n\n[code]\n");
    ASSERT_TRUE(save_server_config({std::string(builtin_server), ""}));
    const std::string fp_comment(*key_comment("server_fp", false));
    EXPECT_EQ(read_file(), "# my header\n\nautostart = false\n\n" + fp_comment + "server_fp = \"\"\n\n[code]\n");

    // The remaining lines keep their CRLF endings.
    write_file("# my header\r\n\r\nserver = \"x:1\"\r\nautostart = true\r\n");
    ASSERT_TRUE(save_server_config({std::string(builtin_server), "webpki"}));
    EXPECT_EQ(read_file(), "# my header\r\n\r\nautostart = true\r\n");

    // server was the only root key here. The header still must not be lost or joined to the [code]
    // section.
    write_file("# my header\n\nserver = \"x:1\"\n\n[code]\ncode = 5\n");
    ASSERT_TRUE(save_server_config({std::string(builtin_server), "webpki"}));
    EXPECT_EQ(read_file(), "# my header\n\n[code]\ncode = 5\n");
    // Saves are compared with the published settings, not with the file. The watch starts at
    // webpki, so the first save changes nothing, the second goes to "" (version 1), the third back
    // to webpki (version 2), and the fourth changes nothing.
    EXPECT_EQ(relay_settings_watch()->version(), 2u);  // only the two fingerprint changes published
}

TEST_F(RelaySettingsTest, SavingAnotherServerWritesBothKeysAndFollowsIt) {
    ASSERT_TRUE(save_server_config({"[2001:db8::1]:4433", pin_hex}));
    const auto json = python_toml(*read_file());
    EXPECT_EQ(json["server"], "[2001:db8::1]:4433");
    EXPECT_EQ(json["server_fp"], pin_hex);
    // The save publishes by itself; no separate reload is needed.
    EXPECT_EQ(relay_settings_watch()->get()->server, "[2001:db8::1]:4433");

    write_file("server = [");  // unparseable: refused, nothing published
    EXPECT_FALSE(save_server_config({"b:1", ""}));
    EXPECT_EQ(relay_settings_watch()->get()->server, "[2001:db8::1]:4433");
}

TEST_F(RelaySettingsTest, LearnedFingerprintSurvivesARestartAndRefusesAnotherCertificate) {
    {
        // This store lives only in the inner block, so the pair it learned can reach the later
        // stores only through the file.
        ServerTrustStore store;
        EXPECT_TRUE(trust_on_first_use(store, "relay:4433", fingerprint_of(1)));
        // The same certificate again is accepted as a match.
        EXPECT_TRUE(trust_on_first_use(store, "relay:4433", fingerprint_of(1)));
    }
    const auto json = python_toml(*read_file());
    EXPECT_EQ(json["server_trust"]["server"], "relay:4433");
    EXPECT_EQ(json["server_trust"]["fp"], proto::to_hex(fingerprint_of(1)));

    use_context();
    ServerTrustStore fresh;
    // The refusal has to rest on the saved pair, as this store has learned nothing itself. It also
    // must not replace the pair, which the next line proves.
    EXPECT_FALSE(trust_on_first_use(fresh, "relay:4433", fingerprint_of(2)));
    EXPECT_TRUE(trust_on_first_use(fresh, "relay:4433", fingerprint_of(1)));
    EXPECT_EQ(lookup_server_trust(fresh, "other:4433"), std::nullopt);  // the pair names another server

    // A new server replaces the one pair.
    EXPECT_TRUE(trust_on_first_use(fresh, "other:4433", fingerprint_of(3)));
    EXPECT_EQ(python_toml(*read_file())["server_trust"]["server"], "other:4433");
    ServerTrustStore again;
    EXPECT_EQ(lookup_server_trust(again, "relay:4433"), std::nullopt);
}

TEST_F(RelaySettingsTest, AnUnwritableFileKeepsTheFingerprintInMemory) {
    // A directory stands where the save needs its temporary file. Unlike a permission, this stops
    // the write even when the test runs as root.
    std::filesystem::create_directory(dir_ / "config.toml.tmp");
    trace::Capture capture(trace::Level::info);
    ServerTrustStore store;
    EXPECT_TRUE(trust_on_first_use(store, "relay:4433", fingerprint_of(1)));
    // The first fingerprint was never saved, yet it still binds this store.
    EXPECT_FALSE(trust_on_first_use(store, "relay:4433", fingerprint_of(2)));
    // One event for both calls: the failed save is logged, while the refused fingerprint adds
    // nothing at this level.
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_TRUE(capture.events()[0].message.starts_with("can't save the server certificate fingerprint ("));
    EXPECT_TRUE(capture.events()[0].message.ends_with("), keeping it in memory"));
}

TEST_F(RelaySettingsTest, ServerViewKeysInOrder) {
    auto view = server_config_view();
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(view.dump(), nlohmann::ordered_json::parse(R"({"server":")" + std::string(builtin_server) +
                                                         R"(","fingerprint":"webpki","remembered":null,"defaultServer":")" +
                                                         std::string(builtin_server) + R"(","defaultFingerprint":"webpki"})")
                               .dump());

    // The empty fingerprint selects Remember, the kind of trust that carries a store. Until that
    // store has a pair for this server, "remembered" is null.
    reload_relay_settings({"relay:4433", ""});
    auto& store = *std::get<Remember>(relay_settings_watch()->get()->trust).store;
    EXPECT_TRUE(server_config_view()["remembered"].is_null());
    // Stored under the configured server's name, since a pair for another server is not reported.
    store_server_trust(store, "relay:4433", fingerprint_of(0xab));
    view = server_config_view();
    std::vector<std::string> keys;
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "fingerprint", "remembered", "defaultServer", "defaultFingerprint"}));
    EXPECT_EQ(view["fingerprint"], "");
    EXPECT_EQ(view["remembered"], proto::to_hex(fingerprint_of(0xab)));
}

}  // namespace
}  // namespace tovrick::config::testing
