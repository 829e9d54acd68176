#include "config/settings.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "config/config_file.hpp"
#include "config_fixture.hpp"

namespace tovrick::config {
namespace {

using Bytes = std::array<std::uint8_t, 32>;

std::string fmt_pair(std::uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[b >> 4], digits[b & 15]};
}

struct LoadCase {
    const char* name;
    const char* text;
    std::function<void(Settings&)> expect;  // applied to the defaults
    std::vector<std::string> warnings;
};

const std::vector<LoadCase> load_cases = {
    {"empty file", "", [](Settings&) {}, {}},
    {"only comments", "# nothing\n\n# here\n", [](Settings&) {}, {}},
    {"every key",
     "server = \" my.relay:1 \"\nserver_fp = \"AB:cd\"\nserver_fallback = \"fb:443\"\naccess_mode = \"Unattended\"\n"
     "autostart = false\nprivacy_mode = false\nclient_profile = \" {} \"\nauth_session = \"s\"\n"
     "unattended_access = true\nlock_on_end = true\nremote_terminal = false\nterminal_shell = \"bash -l\"\n"
     "prevent_sleep = true\npause_awdl = true\nupdate_channel = \" prerelease \"\ncheck_updates = false\n"
     "language = \" pt \"\ntheme = \"Dark\"\n[code]\ncode = 123456789\nsecret = \" s \"\n",
     [](Settings& s) {
         s.server = "my.relay:1";
         s.server_fp = "AB:cd";
         s.server_fallback = "fb:443";
         s.access_mode = AccessMode::unattended;
         s.autostart = false;
         s.privacy_mode = false;
         s.client_profile = "{}";
         s.auth_session = "s";
         s.unattended_access = true;
         s.lock_on_end = true;
         s.remote_terminal = false;
         s.terminal_shell = "bash -l";
         s.prevent_sleep = true;
         s.pause_awdl = true;
         s.update_channel = UpdateChannel::prerelease;
         s.check_updates = false;
         s.language = Language::pt_br;
         s.theme = Theme::dark;
         s.code = ControlCode{123456789, " s "};
     },
     {}},
    {"empty access mode", "access_mode = \"\"\n", [](Settings&) {},
     {"config.toml: unknown access_mode \"\", using hybrid"}},
    {"capitalised channel", "update_channel = \"Stable\"\n", [](Settings&) {},
     {"config.toml: unknown update_channel \"Stable\", using the stable channel"}},
    {"capitalised language", "language = \"PT-BR\"\n", [](Settings&) {},
     {"config.toml: unknown language \"PT-BR\", following the system language"}},
    {"unknown theme shown as written", "theme = \" neon\\t\"\n", [](Settings&) {},
     {"config.toml: unknown theme \" neon\\t\", following the system"}},
    {"AUTO theme", "theme = \"AUTO\"\n", [](Settings& s) { s.theme = Theme::system; }, {}},
    {"one warning does not stop the others", "access_mode = \"x\"\ntheme = \"y\"\nautostart = false\n",
     [](Settings& s) { s.autostart = false; },
     {"config.toml: unknown access_mode \"x\", using hybrid", "config.toml: unknown theme \"y\", following the system"}},
    {"wrong types are ignored silently",
     "autostart = \"false\"\nserver = 5\nlanguage = 1\ntheme = true\naccess_mode = 2\nclient_profile = []\n",
     [](Settings&) {}, {}},
    {"blank server keeps the built-in one", "server = \"   \"\n", [](Settings&) {}, {}},
    {"empty fallback is taken", "server_fallback = \"\"\n", [](Settings& s) { s.server_fallback = ""; }, {}},
    {"empty fingerprint with the built-in server", "server_fp = \"\"\n", [](Settings&) {}, {}},
    {"empty fingerprint with the other built-in name", "server = \"relay-backup.fennomar.io:9\"\nserver_fp = \"\"\n",
     [](Settings& s) { s.server = "relay-backup.fennomar.io:9"; }, {}},
    {"empty fingerprint with another relay", "server = \"other:4433\"\nserver_fp = \"\"\n",
     [](Settings& s) {
         s.server = "other:4433";
         s.server_fp = "";
     },
     {}},
    {"code as a string", "[code]\ncode = \"123\"\nsecret = \"s\"\n", [](Settings&) {}, {}},
    {"code without secret", "[code]\ncode = 5\n", [](Settings&) {}, {}},
    {"code as an inline table", "code = { code = 5, secret = \"x\" }\n", [](Settings& s) { s.code = ControlCode{5, "x"}; }, {}},
    {"code as a plain integer", "code = 5\n", [](Settings&) {}, {}},
    {"empty texts leave optionals absent", "client_profile = \"\"\nauth_session = \" \"\nterminal_shell = \"\"\n",
     [](Settings&) {}, {}},
};

TEST(Settings, TextsGiveTheirRecordAndWarnings) {
    for (const auto& c : load_cases) {
        SCOPED_TRACE(c.name);
        trace::Capture capture(trace::Level::warn);
        const auto root = toml::parse_values(c.text);
        ASSERT_TRUE(root);
        auto expected = default_settings();
        c.expect(expected);
        EXPECT_EQ(settings_from(*root), expected);
        std::vector<std::string> warnings;
        for (const auto& e : capture.events()) {
            EXPECT_EQ(e.level, trace::Level::warn);
            EXPECT_EQ(e.target, "tovrick_lib::config");
            warnings.push_back(e.message);
        }
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(Settings, DefaultsNameTheBuiltInServer) {
    const auto s = default_settings();
    EXPECT_EQ(s.server, "relay.fennomar.net:4433");
    EXPECT_EQ(s.server_fallback, "relay.fennomar.net:443");
    EXPECT_EQ(s.server_fp, "webpki");
    EXPECT_EQ(builtin_server_alt_host.size(), 24u);
    EXPECT_TRUE(s.autostart && s.privacy_mode && s.remote_terminal && s.check_updates);
    EXPECT_FALSE(s.unattended_access || s.lock_on_end || s.prevent_sleep || s.pause_awdl);
    EXPECT_FALSE(s.language || s.client_profile || s.auth_session || s.terminal_shell || s.code);
}

TEST(Settings, LanguageAndThemeRules) {
    const std::pair<const char*, std::optional<Language>> languages[] = {
        {"zh", Language::zh},        {"en", Language::en},        {"pt", Language::pt_br}, {" pt ", Language::pt_br},
        {"pt-BR", Language::pt_br},  {"pt-br", Language::pt_br},  {"pt_BR", Language::pt_br}, {"PT-BR", std::nullopt},
        {"EN", std::nullopt},        {"zh-CN", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [text, language] : languages) EXPECT_EQ(parse_language(text), language) << text;
    const std::pair<const char*, std::optional<Theme>> themes[] = {
        {"system", Theme::system}, {"AUTO", Theme::system}, {" Light ", Theme::light}, {"DARK", Theme::dark},
        {"dim", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [text, theme] : themes) EXPECT_EQ(parse_theme(text), theme) << text;
    EXPECT_EQ(written_form(Language::pt_br), "pt-BR");
}

TEST(Settings, WebpkiKeyword) {
    for (const char* yes : {"webpki", " WebPKI\t", "ca", "CA"}) EXPECT_TRUE(is_webpki_keyword(yes)) << yes;
    for (const char* no : {"", "web pki", "cas", "00"}) EXPECT_FALSE(is_webpki_keyword(no)) << no;
}

TEST(Settings, FingerprintForms) {
    Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 0xA0);
    std::string hex, colons, spaced, broken;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto pair = fmt_pair(bytes[i]);
        hex += pair;
        colons += (i ? ":" : "") + pair;
        spaced += pair + (i % 4 == 3 ? "\r\n" : i % 2 ? "\t" : " ");
        broken += pair + "\f";
    }
    std::string upper = colons;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& form : {hex, colons, spaced, broken, upper}) {
        const auto parsed = parse_fingerprint(form);
        ASSERT_TRUE(parsed) << form;
        EXPECT_EQ(*parsed, bytes) << form;
    }
    for (const char* nothing : {"", ":::", " \n"}) {
        const auto parsed = parse_fingerprint(nothing);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(*parsed);
    }
    const std::pair<std::string, const char*> errors[] = {
        {hex.substr(1), "the server certificate fingerprint must be 64 hex digits, got 63"},
        {"sha256:" + hex, "the server certificate fingerprint contains 's': expected 64 hex digits"},
        {"\v" + hex, "the server certificate fingerprint contains '\\u{b}': expected 64 hex digits"},
        {"g", "the server certificate fingerprint contains 'g': expected 64 hex digits"},
        {"é", "the server certificate fingerprint contains 'é': expected 64 hex digits"},
        {"'", "the server certificate fingerprint contains '\\'': expected 64 hex digits"},
    };
    for (const auto& [text, message] : errors) {
        const auto parsed = parse_fingerprint(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().text(), message);
    }
}

class LoadSettings : public testing::ConfigTest {};

TEST_F(LoadSettings, MissingUnreadableAndBrokenFilesGiveTheDefaults) {
    trace::Capture capture(trace::Level::info);
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_TRUE(capture.events().empty());

    write_file("theme = \"dark\"\nbroken = \n");
    EXPECT_EQ(load_settings(), default_settings());
    write_file("theme = \"\xff\"\n");
    EXPECT_EQ(load_settings(), default_settings());
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, trace::Level::error);
    EXPECT_TRUE(events[0].message.starts_with(path().string() + ": ")) << events[0].message;
    EXPECT_TRUE(events[0].message.ends_with("; using the defaults")) << events[0].message;
    EXPECT_EQ(events[1].message, "can't read " + path().string() + ": stream did not contain valid UTF-8; using the defaults");
    EXPECT_EQ(read_file(), "theme = \"\xff\"\n");
}

TEST_F(LoadSettings, CachedOnceAndSeedsTheLiveSwitches) {
    write_file("unattended_access = true\nremote_terminal = false\n");
    const auto& first = cached_settings();
    write_file("unattended_access = false\n");
    EXPECT_EQ(&cached_settings(), &first);
    EXPECT_TRUE(cached_settings().unattended_access);
    EXPECT_TRUE(unattended_access_switch().get());
    EXPECT_FALSE(remote_terminal_switch().get());
    EXPECT_FALSE(lock_on_end_switch().get());

    const auto version = remote_terminal_switch().version();
    remote_terminal_switch().set(false);
    EXPECT_EQ(remote_terminal_switch().version(), version);
    remote_terminal_switch().set(true);
    EXPECT_EQ(remote_terminal_switch().wait_for_change(version, std::chrono::milliseconds{0}), version + 1);
}

}  // namespace
}  // namespace tovrick::config
