#include "config/host_gate.hpp"

#include "config/live_switches.hpp"
#include "config_fixture.hpp"
#include "proto/hex.hpp"

namespace tovrick::config::testing {
namespace {

std::vector<std::uint8_t> unhex(std::string_view hex) {
    const auto bytes = proto::parse_sha256_hex(hex);
    return {bytes->begin(), bytes->end()};
}

class HostGateTest : public ConfigTest {
protected:
    HostGate gate(std::string_view mode) {
        write_file("access_mode = \"" + std::string(mode) + "\"\n");
        use_context();
        auto keys = HostKeyPair::from_secret(std::vector<std::uint8_t>(32, 9));
        return HostGate(std::move(*keys), state);
    }
    std::shared_ptr<PairingState> state = std::make_shared<PairingState>();
};

TEST(HostKeyPair, DerivesTheX25519PublicKey) {
    // RFC 7748 section 6.1, Alice.
    const auto pair = HostKeyPair::from_secret(unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(proto::to_hex(pair->public_key()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(proto::to_hex(pair->bytes()).substr(0, 64), "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    EXPECT_FALSE(HostKeyPair::from_secret(std::vector<std::uint8_t>(31)));
}

TEST_F(HostGateTest, AdmissionFollowsModeSwitchLockAndAttemptCount) {
    struct Case {
        std::string_view mode;
        bool unattended_on;
        bool locked;
        std::uint32_t failures, in_flight;
        bool admitted;
    };
    const Case cases[] = {
        {"hybrid", false, false, 0, 0, true},
        {"hybrid", false, false, 2, 2, true},
        {"hybrid", false, false, 2, 3, false},
        {"hybrid", false, false, 5, 0, false},
        {"hybrid", false, true, 0, 0, false},
        {"assisted", false, false, 4, 0, true},
        {"assisted", true, true, 0, 0, false},
        {"unattended", false, false, 0, 0, false},
        {"unattended", true, false, 0, 4, true},
        {"unattended", true, false, 3, 2, false},
        {"unattended", true, true, 0, 0, false},
    };
    for (const auto& c : cases) {
        auto g = gate(c.mode);
        unattended_access_switch().set(c.unattended_on);
        {
            std::lock_guard lock(state->mutex);
            state->code = "654321";
            state->generation = 7;
            state->locked = c.locked;
            state->failures = c.failures;
            state->in_flight = c.in_flight;
        }
        const auto attempt = g.admit_pairing_attempt();
        EXPECT_EQ(attempt.has_value(), c.admitted) << c.mode << " on=" << c.unattended_on << " locked=" << c.locked
                                                   << " failures=" << c.failures << " in_flight=" << c.in_flight;
        EXPECT_EQ(state->in_flight, c.in_flight + (c.admitted ? 1 : 0));
        if (attempt) {
            EXPECT_EQ(attempt->code, "654321");
            EXPECT_EQ(attempt->generation, 7u);
            EXPECT_EQ(attempt->state, state);
            EXPECT_FALSE(attempt->finished);
        }
    }
}

TEST_F(HostGateTest, PairedControllersAreRecognisedExceptInAssistedMode) {
    const auto key = unhex(std::string(62, '0') + "ab");
    state->paired.push_back({std::string(62, '0') + "ab", "pc", 0});
    const std::array<std::uint8_t, 32> other{};
    for (const auto& [mode, known] : {std::pair{"hybrid", true}, {"unattended", true}, {"assisted", false}}) {
        auto g = gate(mode);
        EXPECT_EQ(g.is_paired_controller(std::span<const std::uint8_t, 32>(key.data(), 32)), known) << mode;
        EXPECT_FALSE(g.is_paired_controller(other));
    }
}

}  // namespace
}  // namespace tovrick::config::testing
