#include "config/server_link_settings.hpp"

#include "../../link/net/connect_fixture.hpp"
#include "config_fixture.hpp"
#include "proto/hex.hpp"

namespace tovrick::config::testing {
namespace {

using namespace std::chrono_literals;

const std::string pin_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(ServerLinkConfig, CarriesTheSettingsAndTheirTrust) {
    const auto pinned = server_link_config(*build_relay_settings("a:1", pin_hex, " fb:2 "));
    EXPECT_EQ(pinned->server, "a:1");
    EXPECT_EQ(pinned->fallback, "fb:2");
    ASSERT_TRUE(std::holds_alternative<link::ServerTrust::PinnedFingerprint>(pinned->trust.form));
    EXPECT_EQ(proto::to_hex(std::get<link::ServerTrust::PinnedFingerprint>(pinned->trust.form).fingerprint), pin_hex);
    EXPECT_TRUE(std::holds_alternative<link::ServerTrust::BuiltInRoots>(
        server_link_config(*build_relay_settings("a:1", "webpki", ""))->trust.form));
    EXPECT_TRUE(std::holds_alternative<link::ServerTrust::FirstUse>(
        server_link_config(*build_relay_settings("a:1", "", ""))->trust.form));
}

class SettingsFirstUseTest : public ConfigTest, protected link::test::ConnectHarness {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        set_up();
    }
    void TearDown() override {
        tear_down();
        ConfigTest::TearDown();
    }
    boost::asio::ip::udp::socket silent{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
};

// A certificate learned through the fallback belongs to the fallback: the main
// server's next QUIC connection is not held to it.
TEST_F(SettingsFirstUseTest, TheFallbacksCertificateIsSavedUnderTheFallback) {
    const std::string main = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    auto cfg = std::const_pointer_cast<link::ServerConfig>(
        server_link_config(*build_relay_settings(main, "", relay_text())));
    auto call = start(cfg);
    run_until([&] { return udp.sockets > 0; });
    advance(3s);
    auto& r = finish(call);
    ASSERT_TRUE(r) << r.error().text();

    const auto saved = python_toml(*read_file())["server_trust"];
    EXPECT_EQ(saved["server"], relay_text());
    EXPECT_EQ(saved["fp"], link::hex_fingerprint(relay_fp));

    // A later process reads it back for the fallback only.
    use_context();
    SettingsTrustStore fresh(std::make_shared<ServerTrustStore>());
    EXPECT_EQ(fresh.learned_server_fingerprint(relay_text()), relay_fp);
    EXPECT_EQ(fresh.learned_server_fingerprint(main), std::nullopt);
}

}  // namespace
}  // namespace tovrick::config::testing
