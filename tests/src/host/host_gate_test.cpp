#include "host/host_gate.hpp"

#include "../config/config_fixture.hpp"
#include "config/live_switches.hpp"
#include "proto/hex.hpp"

namespace tovrick::host {
namespace {

using config::testing::ConfigTest;

std::vector<std::uint8_t> unhex(std::string_view hex) {
    const auto bytes = proto::parse_sha256_hex(hex);
    return {bytes->begin(), bytes->end()};
}

class HostGateTest : public ConfigTest {
protected:
    HostGate gate(std::string_view mode, link::PairingSnapshot pairing) {
        write_file("access_mode = \"" + std::string(mode) + "\"\n");
        use_context();
        auto keys = HostKeyPair::from_secret(std::vector<std::uint8_t>(32, 9));
        return HostGate(link::PairingState::create(std::move(pairing), {}), std::make_shared<link::HostStatusWatch>(link::HostStatus{}),
                        std::move(*keys));
    }
};

TEST(HostKeyPair, DerivesTheX25519PublicKey) {
    // RFC 7748 section 6.1, Alice.
    const auto pair = HostKeyPair::from_secret(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(proto::to_hex(pair->public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(proto::to_hex(pair->bytes()).substr(0, 64), "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    EXPECT_FALSE(HostKeyPair::from_secret(std::vector<std::uint8_t>(31)));
}

TEST_F(HostGateTest, PairingFollowsTheAccessModeAndTheUnattendedSwitch) {
    struct Case {
        std::string_view mode;
        bool unattended_on;
        bool locked;
        bool admitted;
    };
    const Case cases[] = {
        {"hybrid", false, false, true},      {"hybrid", false, true, false},     {"assisted", false, false, true},
        {"assisted", true, true, false},     {"unattended", false, false, false}, {"unattended", true, false, true},
        {"unattended", true, true, false},
    };
    for (const auto& c : cases) {
        auto g = gate(c.mode, {"654321", {}, c.locked});
        config::unattended_access_switch().set(c.unattended_on);
        const auto attempt = g.begin_pairing();
        EXPECT_EQ(attempt.has_value(), c.admitted) << c.mode << " on=" << c.unattended_on << " locked=" << c.locked;
        if (attempt) {
            EXPECT_EQ(attempt->code(), "654321");
        }
    }
}

TEST_F(HostGateTest, PairedControllersAreRecognisedExceptInAssistedMode) {
    const auto key = unhex(std::string(62, '0') + "ab");
    const std::array<std::uint8_t, 32> other{};
    for (const auto& [mode, known] : {std::pair{"hybrid", true}, {"unattended", true}, {"assisted", false}}) {
        auto g = gate(mode, {"654321", {{std::string(62, '0') + "ab", "pc", 0}}, false});
        EXPECT_EQ(g.is_paired(std::span<const std::uint8_t, 32>(key.data(), 32)), known) << mode;
        EXPECT_FALSE(g.is_paired(other));
    }
}

}  // namespace
}  // namespace tovrick::host
