#include "host/host_switches.hpp"

#include <filesystem>

#include "../config/config_fixture.hpp"
#include "base/trace_capture.hpp"
#include "config/live_switches.hpp"

namespace tovrick::host {
namespace {

using config::testing::python_toml;

constexpr std::string_view bad_password = "ignoring invalid unattended access password (expected 6..64 non-control chars)";

class HostSwitches : public config::testing::ConfigTest {
protected:
    std::shared_ptr<link::PairingState> pairing() {
        return link::PairingState::create({"111111", {{std::string(64, 'a'), "tech", 0}}, false},
                                          [this](const link::PairingSnapshot&) { ++persisted; });
    }
    std::vector<std::string> warnings(const trace::Capture& capture) {
        std::vector<std::string> out;
        for (const auto& e : capture.events())
            if (e.level == trace::Level::warn) out.push_back(e.message);
        return out;
    }
    link::HostStatusWatch status{link::HostStatus{}};
    int persisted = 0;
};

TEST_F(HostSwitches, UnattendedPasswordReplacesThePairingCodeOnlyWhenValid) {
    struct Case {
        bool on;
        std::optional<std::string> password;
        std::string code;  // the pairing code afterwards
        bool forgot;
        bool warned;
    };
    const std::string max(64, 'p');
    const Case cases[] = {
        {true, "123-456", "123456", true, false},
        {true, "   ", "111111", false, false},
        {true, "abc", "111111", false, true},
        {true, "abc\tdefgh", "111111", false, true},
        {true, max, max, true, false},
        {true, max + "p", "111111", false, true},
        {false, " correct horse ", "correct horse", true, false},
        {true, std::nullopt, "111111", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.value_or("(none)"));
        std::filesystem::remove(path());
        config::unattended_access_switch().set(!c.on);
        persisted = 0;
        auto state = pairing();
        trace::Capture capture;
        const auto version = status.version();
        set_unattended_access(status, *state, c.on, c.password);
        const auto snapshot = state->snapshot();
        EXPECT_EQ(snapshot.code, c.code);
        EXPECT_EQ(snapshot.paired.empty(), c.forgot);
        EXPECT_EQ(persisted, c.forgot ? 1 : 0);
        EXPECT_EQ(warnings(capture), c.warned ? std::vector<std::string>{std::string(bad_password)} : std::vector<std::string>{});
        EXPECT_EQ(config::unattended_access_switch().get(), c.on);
        EXPECT_EQ(status.get().unattended_access, c.on);
        EXPECT_GT(status.version(), version);
        EXPECT_EQ(python_toml(*read_file())["unattended_access"], c.on);
        EXPECT_NE(read_file()->find("unattended_access = "), std::string::npos);
        EXPECT_EQ(capture.with_message("unattended access setting updated").size(), 1u);
    }
}

// A save that fails leaves the running switch and the status at the old value.
TEST_F(HostSwitches, BehaviourSwitchesKeepTheirValueWhenTheSaveFails) {
    struct Setter {
        void (*set)(link::HostStatusWatch&, bool);
        config::LiveFlag& flag;
        std::string_view key;
        std::string_view failed;
        std::string_view changed;
        bool (*shown)(const link::HostStatus&);
    };
    const Setter setters[] = {
        {set_lock_on_end, config::lock_on_end_switch(), "lock_on_end",
         "can't change locking the screen when the remote control ends: ",
         "locking the screen when the remote control ends: changed", [](const link::HostStatus& s) { return s.lock_on_end; }},
        {set_prevent_sleep, config::prevent_sleep_switch(), "prevent_sleep", "can't change preventing automatic sleep: ",
         "preventing automatic sleep: changed", [](const link::HostStatus& s) { return s.prevent_sleep.value_or(false); }},
    };
    for (const auto& s : setters) {
        SCOPED_TRACE(s.key);
        write_file("autostart = true\n");
        trace::Capture capture;
        s.set(status, true);
        EXPECT_TRUE(s.flag.get());
        EXPECT_TRUE(s.shown(status.get()));
        EXPECT_EQ(python_toml(*read_file())[std::string(s.key)], true);
        EXPECT_EQ(*capture.with_message(s.changed).front().field("on"), "true");

        const auto version = status.version();
        s.set(status, true);  // the same value again still saves and republishes
        EXPECT_EQ(capture.with_message(s.changed).size(), 2u);
        EXPECT_GT(status.version(), version);

        // Unwritable: the temporary file's place is taken. Unparsable: left as it is.
        std::filesystem::create_directory(dir_ / "config.toml.tmp");
        s.set(status, false);
        std::filesystem::remove(dir_ / "config.toml.tmp");
        write_file("broken = [\n");
        s.set(status, false);
        EXPECT_EQ(read_file(), "broken = [\n");
        const auto w = warnings(capture);
        ASSERT_EQ(w.size(), 2u);
        for (const auto& line : w) EXPECT_TRUE(line.starts_with(s.failed)) << line;
        EXPECT_TRUE(s.flag.get());
        EXPECT_TRUE(s.shown(status.get()));

        std::filesystem::remove(path());
        s.set(status, false);  // a deleted file comes back with the key and its comment
        EXPECT_FALSE(s.flag.get());
        EXPECT_EQ(python_toml(*read_file())[std::string(s.key)], false);
    }
}

}  // namespace
}  // namespace tovrick::host
