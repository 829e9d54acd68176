#include "config/config_file.hpp"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "config/comments.hpp"
#include "config/config_io.hpp"
#include "config/decorate.hpp"
#include "config/ui_writers.hpp"
#include "config_fixture.hpp"

namespace tovrick::config {
namespace {

using testing::python_toml;

// Compares with tests/fixtures/config/<name>; a missing fixture is written to /tmp for review.
void expect_golden(const std::string& name, const std::string& actual) {
    const auto fixture = std::filesystem::path(TOVRICK_SOURCE_DIR) / "tests/fixtures/config" / name;
    if (!std::filesystem::exists(fixture)) {
        std::ofstream(std::filesystem::path("/tmp") / name, std::ios::binary) << actual;
        FAIL() << "no fixture " << name << ", wrote /tmp/" << name;
    }
    EXPECT_EQ(actual, testing::read_fixture(name)) << name;
    EXPECT_FALSE(python_toml(actual).is_null()) << name;
}

class ConfigFile : public testing::ConfigTest {};

TEST_F(ConfigFile, AMissingFileIsCreatedOnceInTheSystemLanguage) {
    for (const auto& [language, golden] : {std::pair{std::uint16_t{0x0409}, "fresh-en.toml"}, {0x0804, "fresh-zh.toml"}}) {
        std::filesystem::remove(path());
        use_context(language);
        trace::Capture capture(trace::Level::info);
        ASSERT_TRUE(load_or_create_config());
        expect_golden(golden, read_file().value_or(""));
        ASSERT_EQ(capture.events().size(), 1u);
        EXPECT_EQ(capture.events()[0].message, "created " + path().string());
        EXPECT_EQ(load_settings(), default_settings());

        // A second start finds the file and writes nothing.
        const auto before = std::filesystem::last_write_time(path());
        ASSERT_TRUE(load_or_create_config());
        EXPECT_EQ(std::filesystem::last_write_time(path()), before);
        EXPECT_EQ(capture.events().size(), 1u);
    }
}

TEST_F(ConfigFile, TheTemplateParsesAsDescribed) {
    for (const bool chinese : {false, true}) {
        const auto d = toml::Document::parse(comment_template(chinese));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->root_key_count(), 1u);
        EXPECT_EQ(d->values()->get().size(), 2u);
        EXPECT_TRUE(d->has_table({"code"}));
        EXPECT_EQ(d->key_prefix({}, "autostart")->find("# Tovrick") == 0, true);
        EXPECT_TRUE(d->table_prefix({"code"})->starts_with("\n# "));
    }
}

TEST_F(ConfigFile, ASavedThemeLandsInTheTemplateWithItsComment) {
    ASSERT_TRUE(load_or_create_config());
    ASSERT_TRUE(save_theme(Theme::dark));
    expect_golden("theme-set.toml", read_file().value_or(""));
    EXPECT_EQ(context()->comment_language(), Language::en);
}

TEST_F(ConfigFile, AFirstPlainKeyGoesBelowTheHeaderOfATablesOnlyFile) {
    write_file("# My own header\n# two lines\n\n# the code\n[code]\ncode = 123456789\n");
    ASSERT_TRUE(save_language(Language::pt_br));
    expect_golden("first-key.toml", read_file().value_or(""));

    // Without a blank line the whole prefix moves up.
    write_file("# header only\n[code]\ncode = 1\n");
    ASSERT_TRUE(save_autostart(false));
    EXPECT_TRUE(read_file()->starts_with("# header only\n\n# Open at login"));
    EXPECT_TRUE(read_file()->ends_with("autostart = false\n\n[code]\ncode = 1\n"));

    // Windows line endings and several blank lines.
    write_file("# h\r\n\r\n\r\n# the code\r\n[code]\r\n");
    ASSERT_TRUE(save_theme(Theme::light));
    EXPECT_EQ(read_file(), "# h\r\n\r\n# The main window's appearance: \"system\" (follow the system, the default), \"light\" or "
                           "\"dark\", saved when you switch it in the main window's settings\r\ntheme = \"light\"\r\n"
                           "\r\n# the code\r\n[code]\r\n");
}

TEST_F(ConfigFile, AnExistingKeyKeepsItsCommentAndPlace) {
    write_file("a = 1\n# my theme, my rules\ntheme = \"light\"  # light for now\nz = 2\n");
    ASSERT_TRUE(save_theme(Theme::dark));
    EXPECT_EQ(read_file(), "a = 1\n# my theme, my rules\ntheme = \"dark\"\nz = 2\n");
}

TEST_F(ConfigFile, UpdateSettingsAreWrittenTogetherChannelFirst) {
    write_file("x = 1\n");
    ASSERT_TRUE(save_update_settings(UpdateChannel::prerelease, false));
    const auto text = *read_file();
    EXPECT_LT(text.find("update_channel = \"prerelease\""), text.find("check_updates = false"));
    EXPECT_EQ(load_settings().update_channel, UpdateChannel::prerelease);
    EXPECT_FALSE(load_settings().check_updates);
}

TEST_F(ConfigFile, ADeletedFileIsRebuiltWithTheKnownValues) {
    write_file(testing::read_fixture("before-deletion.toml"));
    ASSERT_TRUE(load_or_create_config());
    std::filesystem::remove(path());
    ASSERT_TRUE(save_autostart(false));
    const auto text = read_file().value_or("");
    expect_golden("rebuilt.toml", text);
    const auto s = load_settings();
    EXPECT_EQ(s.server_fallback, default_settings().server_fallback);
    EXPECT_EQ(s.access_mode, AccessMode::hybrid);
    EXPECT_TRUE(s.privacy_mode);
    EXPECT_FALSE(s.terminal_shell);
    EXPECT_EQ(s.theme, Theme::light);
    EXPECT_EQ(s.language, Language::pt_br);
    EXPECT_EQ(s.code, (ControlCode{987654321, "c2VjcmV0"}));
}

TEST_F(ConfigFile, InvalidTomlIsLeftAloneByEveryWriter) {
    const std::string broken = "# mine\ntheme = \"dark\"\nbroken = [1, 2\n";
    write_file(broken);
    const auto parse_error = toml::parse_values(broken).error().text();
    const auto expected = path().string() + " isn't valid TOML, leaving it alone: " + parse_error;
    const std::function<Result<void>()> writers[] = {
        [] { return save_theme(Theme::light); }, [] { return save_language(Language::zh); },
        [] { return save_autostart(true); }, [] { return save_update_settings(UpdateChannel::stable, true); }};
    for (const auto& writer : writers) {
        const auto result = writer();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), expected);
        EXPECT_EQ(read_file(), broken);
    }
    // Starting with it writes and remembers nothing.
    ASSERT_TRUE(load_or_create_config());
    EXPECT_EQ(read_file(), broken);
    std::filesystem::remove(path());
    ASSERT_TRUE(save_theme(Theme::dark));
    EXPECT_EQ(load_settings().theme, Theme::dark);
    EXPECT_EQ(read_file()->find("# mine"), std::string::npos);
}

TEST_F(ConfigFile, FrozenSettingsReportSuccessAndWriteNothing) {
    write_file("theme = \"light\"\n");
    freeze_settings();
    EXPECT_TRUE(settings_frozen());
    EXPECT_TRUE(save_theme(Theme::dark));
    EXPECT_TRUE(save_update_settings(UpdateChannel::prerelease, false));
    EXPECT_EQ(read_file(), "theme = \"light\"\n");

    std::filesystem::remove(path());
    trace::Capture capture(trace::Level::trace);
    EXPECT_TRUE(load_or_create_config());
    EXPECT_TRUE(save_autostart(false));
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_FALSE(std::filesystem::exists(path().string() + ".lock"));
    EXPECT_TRUE(capture.events().empty());
}

TEST_F(ConfigFile, AFailedWriteKeepsTheOldFileAndTheLastSavedText) {
    write_file("theme = \"light\"\n");
    ASSERT_TRUE(load_or_create_config());
    std::filesystem::create_directory(dir_ / "config.toml.tmp");
    const auto result = save_theme(Theme::dark);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Is a directory");
    EXPECT_EQ(read_file(), "theme = \"light\"\n");
    std::filesystem::remove(dir_ / "config.toml.tmp");
    std::filesystem::remove(path());
    ASSERT_TRUE(save_autostart(false));
    EXPECT_EQ(load_settings().theme, Theme::light);  // rebuilt from the last saved text
}

TEST_F(ConfigFile, CommentLanguageFollowsTheSavedLanguageThenTheSystem) {
    struct Case {
        std::uint16_t system;
        const char* file;
        Language expected;
    };
    for (const auto& c : {Case{0x0804, "", Language::zh}, Case{0x0416, "", Language::pt_br},
                          Case{0x0816, "", Language::pt_br}, Case{0x0407, "", Language::en},
                          Case{0x0804, "language = \"en\"\n", Language::en}}) {
        use_context(c.system);
        write_file(c.file);
        EXPECT_EQ(context()->comment_language(), c.expected) << c.system;
    }
}

TEST_F(ConfigFile, PortugueseWritesEnglishCommentsAndTheThreePortugueseOnes) {
    use_context(0x0416);
    write_file("a = 1\n");
    ASSERT_TRUE(update_config([](toml::Document& d) -> Result<void> {
        set_config_value(d, "theme", "dark", comment_provider("theme"));
        set_config_value(d, "unattended_access", true, comment_provider("unattended_access"));
        return {};
    }));
    EXPECT_EQ(read_file(), "a = 1\n\n" + std::string(*key_comment("theme", false)) + "theme = \"dark\"\n\n" +
                               "# Permitir acesso sem supervisao (quando false, exibe popup de Aceitar/Rejeitar antes de "
                               "liberar a tela)\nunattended_access = true\n");

    // A later language change affects only keys added afterwards.
    set_ui_language(Language::zh);
    ASSERT_TRUE(save_theme(Theme::light));
    ASSERT_TRUE(save_language(Language::zh));
    const auto text = *read_file();
    EXPECT_NE(text.find(*key_comment("theme", false)), std::string::npos);
    EXPECT_NE(text.find(*key_comment("language", true)), std::string::npos);
}

TEST_F(ConfigFile, ServerTrustReplacesAPlainValueAndCommentsANewTable) {
    std::array<std::uint8_t, 32> fp{};
    fp[0] = 0xAB;
    fp[31] = 0x01;
    const auto hex = "ab" + std::string(60, '0') + "01";
    auto plain = toml::Document::parse("a = 1\nserver_trust = \"junk\"\n").value();
    write_server_trust(plain, "relay:1", fp);
    EXPECT_EQ(plain.render(), "a = 1\n[server_trust]\nserver = \"relay:1\"\nfp = \"" + hex + "\"\n");

    auto fresh = toml::Document::parse("a = 1\n").value();
    write_server_trust(fresh, "relay:1", fp);
    EXPECT_EQ(fresh.render(), "a = 1\n\n" + std::string(*key_comment("server_trust", false)) +
                                  "[server_trust]\nserver = \"relay:1\"\nfp = \"" + hex + "\"\n");
    write_server_trust(fresh, "relay:2", fp);
    EXPECT_EQ(python_toml(fresh.render())["server_trust"]["server"], "relay:2");
}

TEST_F(ConfigFile, DecorateCarriesOnlyValidKnownValues) {
    const auto d = decorate_config(std::string(
        "server = \"  \"\nserver_fp = \"\"\nlanguage = \"klingon\"\ntheme = 3\nupdate_channel = \"Stable\"\n"
        "[server_trust]\nserver = \"x\"\nfp = \"not hex\"\n[host]\nkey = 1\n[controller]\nkeys = []\npaired = 1\n"));
    ASSERT_TRUE(d);
    const auto j = python_toml(d->render());
    EXPECT_EQ(j, nlohmann::json::parse(
                     R"({"server_fp":"","autostart":true,"code":{},"host":{"key":1},"controller":{"keys":[],"paired":1}})"));
    EXPECT_EQ(decorate_config(std::string("broken = \n"))->render(), comment_template(false));
}

TEST_F(ConfigFile, WriteConfigAtomicCreatesMissingDirectories) {
    const auto nested = dir_ / "a" / "b" / "config.toml";
    ASSERT_TRUE(write_config_atomic(nested, "x = 1\n"));
    EXPECT_EQ(*read_config_text(nested), "x = 1\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a" / "b" / "config.toml.tmp"));
}

TEST_F(ConfigFile, AnEditThatBreaksTheTextIsNotWritten) {
    write_file("theme = \"light\"\n");
    const auto result = update_config([](toml::Document& d) -> Result<void> {
        d.set_key_prefix({}, "theme", "theme = 1\n");
        return {};
    });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("an edit of config.toml produced invalid TOML"));
    EXPECT_EQ(read_file(), "theme = \"light\"\n");
}

TEST_F(ConfigFile, AWriteThatFailsAtTheRenameLeavesNoCopyBehind) {
    const auto target = dir_ / "config.toml";
    std::filesystem::create_directories(target / "inside");
    EXPECT_FALSE(write_config_atomic(target, "x = 1\n"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "config.toml.tmp"));
}

TEST_F(ConfigFile, ASaveKeepsTheModeAndOwnerOfTheOldFile) {
    write_file("theme = \"light\"\n");
    std::filesystem::permissions(path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path().c_str(), 1234, 4321), 0);
    }
    ASSERT_TRUE(load_or_create_config());
    ASSERT_TRUE(save_theme(Theme::dark));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    EXPECT_NE(read_file()->find("dark"), std::string::npos);
}

}  // namespace
}  // namespace tovrick::config
