#include "config/watcher.hpp"

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "config/config_file.hpp"
#include "config/ui_writers.hpp"
#include "config_fixture.hpp"

namespace tovrick::config {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

std::optional<std::string> last_saved() {
    auto ctx = context();
    SettingsLock lock(*ctx);
    return lock.last_saved_text();
}

class Watcher : public testing::ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        use_context(0x0409, 50ms);
    }
    void start(std::string_view text) {
        write_file(text);
        ASSERT_TRUE(load_or_create_config());
        spawn_config_watcher();
    }
};

TEST_F(Watcher, ADeletedFileComesBackWithItsKnownSettings) {
    start("theme = \"dark\"\naccess_mode = \"assisted\"\n");
    trace::Capture capture(trace::Level::info);
    std::filesystem::remove(path());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(path()); }));
    ASSERT_TRUE(eventually([&] { return !capture.with_message(path().string() + " was deleted, recreated it").empty(); }));
    const auto s = load_settings();
    EXPECT_EQ(s.theme, Theme::dark);
    EXPECT_EQ(s.access_mode, AccessMode::hybrid);
    EXPECT_TRUE(read_file()->starts_with("# Tovrick configuration."));
}

TEST_F(Watcher, AHandEditIsPickedUpAndABrokenOneIsNot) {
    start("x = 1\n");
    const std::string edited = "x = 1\ntheme = \"light\"\n";
    write_file(edited);
    ASSERT_TRUE(eventually([&] { return last_saved() == edited; }));

    write_file("x = 1\ntheme = \"light\"\nbroken = \n");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(last_saved(), edited);
    std::filesystem::remove(path());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(path()) && load_settings().theme == Theme::light; }));
}

TEST_F(Watcher, RunsAsTovrickConfigUntilFrozen) {
    start("x = 1\n");
    const auto named = [] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "tovrick-config") return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(named));

    freeze_settings();
    ASSERT_TRUE(eventually([] { return context()->watchers().load() == 0; }));
    std::filesystem::remove(path());
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(path()));
}

// Each child saves one setting many times, ending on a value it never wrote before.
int save_in_a_loop(const std::filesystem::path& dir, bool theme) {
    reset_context(ContextOptions{dir, [] { return std::uint16_t{0x0409}; }, 3000ms});
    for (int i = 0; i < 150; ++i) {
        const bool last = i == 149;
        const auto saved = theme ? save_theme(last ? Theme::dark : i % 2 ? Theme::light : Theme::system)
                                 : save_update_settings(last ? UpdateChannel::prerelease : UpdateChannel::stable, i % 2 == 0);
        if (!saved) return 1;
    }
    return 0;
}

TEST_F(Watcher, TwoProcessesSavingDifferentKeysLoseNothing) {
    ASSERT_TRUE(load_or_create_config());
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) ::_exit(save_in_a_loop(dir_, i == 0));
    }
    for (const auto child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto text = read_file().value_or("");
    const auto j = testing::python_toml(text);
    ASSERT_FALSE(j.is_null()) << text;
    EXPECT_EQ(j["theme"], "dark");
    EXPECT_EQ(j["update_channel"], "prerelease");
    EXPECT_EQ(j["check_updates"], false);
}

}  // namespace
}  // namespace tovrick::config
