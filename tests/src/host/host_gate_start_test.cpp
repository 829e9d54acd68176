/*
 * Checks what opening the host gate does with the identity key, pairing code and paired list in
 * the config file: use what can be read, replace what can't and save the replacement unless the
 * file itself is broken. Each test starts from a file it wrote or from none, calls open, and
 * compares views that must agree: the gate's pairing snapshot, the host table read back from disk
 * and the published status.
 */
#include "host/host_gate_start.hpp"

#include "../config/secret_fixture.hpp"
#include <algorithm>

#include "base/trace_capture.hpp"
#include "config/host_table.hpp"
#include "config/secret.hpp"
#include "proto/hex.hpp"

namespace tovrick::host {
namespace {

using config::testing::python_toml;

class HostGateStart : public config::testing::SecretTest {
protected:
    std::shared_ptr<HostGate> open() { return open_host_gate(status); }
    std::string protect(std::string_view text, config::SecretPurpose purpose) {
        return *config::protect_secret_b64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), purpose);
    }
    std::vector<std::string> messages(const trace::Capture& capture) {
        std::vector<std::string> out;
        // Keeps only the host's own target, so lines logged under other targets can't upset an
        // exact comparison.
        for (const auto& e : capture.events())
            if (e.target == "tovrick::host") out.push_back(e.message);
        return out;
    }
    link::HostStatusHandle status = std::make_shared<link::HostStatusWatch>(link::HostStatus{});
};

TEST_F(HostGateStart, FirstStartCreatesTheIdentityAndTheSecondLoadsIt) {
    std::string key;
    std::string code;
    {
        // The scope ends the first gate and capture before the second start, which then has to get
        // key and code from the file.
        trace::Capture capture;
        const auto gate = open();
        key = proto::to_hex(gate->keys().public_key());
        code = gate->pairing()->snapshot().code;
        EXPECT_EQ(messages(capture),
                  (std::vector<std::string>{"created this computer's end-to-end identity", "host identity loaded"}));
        EXPECT_EQ(*capture.with_message("host identity loaded").front().field("paired"), "0");
        EXPECT_EQ(*capture.with_message("host identity loaded").front().field("key"), key);
    }
    const auto json = python_toml(*read_file());
    EXPECT_TRUE(json["host"].contains("key"));
    EXPECT_TRUE(json["host"].contains("pairing"));
    EXPECT_EQ(json["host"]["pairing_locked"], false);
    // Nobody is paired, so no paired list is written at either place.
    EXPECT_FALSE(json.contains("paired"));
    EXPECT_FALSE(json["host"].contains("paired"));
    EXPECT_EQ(code.size(), 6u);
    const auto shown = status->get();
    EXPECT_EQ(shown.pairing_code, code);
    EXPECT_EQ(shown.paired, 0u);
    EXPECT_FALSE(shown.prevent_sleep.has_value());

    trace::Capture capture;
    const auto again = open();
    EXPECT_EQ(proto::to_hex(again->keys().public_key()), key);
    EXPECT_EQ(again->pairing()->snapshot().code, code);
    // Without the created line, this shows that the stored key was used.
    EXPECT_EQ(messages(capture), std::vector<std::string>{"host identity loaded"});
}

TEST_F(HostGateStart, AnUnusableKeyGetsANewIdentityKeepingCodeAndPairedList) {
    const auto pairing = protect("482913", config::SecretPurpose::PairingCode);
    const std::string paired = "\n[[host.paired]]\nkey = \"" + std::string(64, 'a') + "\"\nname = \"tech\"\n";
    use_key_file(dir_ / "elsewhere" / "secret.key");
    // Sealed while another key file was in use, so with the test's own key file back it can't be
    // opened, like a config copied from another computer.
    const auto copied = *config::protect_secret_b64(std::vector<std::uint8_t>(32, 1), config::SecretPurpose::HostIdentity);
    use_key_file(key_file());
    // Properly sealed, but holds 31 bytes where an identity has 32.
    const auto short_key = *config::protect_secret_b64(std::vector<std::uint8_t>(31, 1), config::SecretPurpose::HostIdentity);
    for (const auto& stored : {copied, short_key, std::string("not base64!")}) {
        write_file("[host]\nkey = \"" + stored + "\"\npairing = \"" + pairing + "\"\npairing_locked = true\n" + paired);
        trace::Capture capture;
        const auto gate = open();
        EXPECT_EQ(capture.with_message("created this computer's end-to-end identity").size(), 1u);
        const auto snapshot = gate->pairing()->snapshot();
        EXPECT_EQ(snapshot.code, "482913");
        EXPECT_TRUE(snapshot.locked);
        ASSERT_EQ(snapshot.paired.size(), 1u);
        EXPECT_EQ(snapshot.paired[0].name, "tech");
        const auto saved = config::load_host_table();
        ASSERT_TRUE(saved.key);
        // The saved secret must give the public key now in use; otherwise controllers would meet
        // another identity after the next start.
        EXPECT_EQ(proto::to_hex(HostKeyPair::from_secret(saved.key->bytes())->public_key()),
                  proto::to_hex(gate->keys().public_key()));
        EXPECT_EQ(saved.paired.size(), 1u);
        EXPECT_EQ(status->get().paired, 1u);
        EXPECT_TRUE(status->get().pairing_locked);
    }
}

TEST_F(HostGateStart, WithoutAValidStoredCodeANewOneStartsUnlocked) {
    // Three unusable codes: two digits instead of six, a good code sealed for another purpose, and
    // text that is no protected secret.
    const std::vector<std::string> stored{protect("12", config::SecretPurpose::PairingCode),
                                          protect("482913", config::SecretPurpose::HostIdentity), "?"};
    for (const auto& pairing : stored) {
        write_file("[host]\npairing = \"" + pairing + "\"\npairing_locked = true\n");
        const auto gate = open();
        const auto snapshot = gate->pairing()->snapshot();
        EXPECT_EQ(snapshot.code.size(), 6u);
        // The stored lock belonged to the lost code, so pairing_locked = true isn't carried over
        // to the new one.
        EXPECT_FALSE(snapshot.locked);
        const auto saved = config::load_host_table();
        EXPECT_EQ(saved.pairing_code, snapshot.code);
        EXPECT_FALSE(saved.pairing_locked);
    }
}

TEST_F(HostGateStart, ABrokenFileIsLeftAloneAndTheIdentityLivesForThisRun) {
    write_file("host = [\n");
    trace::Capture capture(trace::Level::warn);
    const auto gate = open();
    // The unclosed array makes the file unparseable; it must stay byte for byte, since saving over
    // it would lose what its owner wrote.
    EXPECT_EQ(read_file(), "host = [\n");
    const auto events = capture.events();
    // The cause in parentheses can vary, so only the text around it is compared.
    EXPECT_EQ(std::ranges::count_if(events, [](const trace::CapturedEvent& e) {
                  return e.message.starts_with("can't save this computer's identity (") &&
                         e.message.ends_with("); controllers will see a new one after a restart");
              }),
              1);
    EXPECT_EQ(gate->pairing()->snapshot().code.size(), 6u);
}

}  // namespace
}  // namespace tovrick::host
