#include "config/sign_in.hpp"

#include "base/base64.hpp"
#include "config/secret.hpp"
#include "secret_fixture.hpp"

namespace tovrick::config::testing {
namespace {

class SignIn : public SecretTest {
protected:
    std::optional<std::string> stored() const {
        const auto text = read_file();
        if (!text) return std::nullopt;
        const auto json = python_toml(*text);
        if (!json.contains("auth_session")) return std::nullopt;
        return json["auth_session"].get<std::string>();
    }
};

TEST(AuthDisplayName, PicksTheAccountsNameThenTheTopLevelOne) {
    const std::string eighty(80, 'n');
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {R"({"account":{"displayName":"  Ana Lima "},"displayName":"top"})", "Ana Lima"},
        {R"({"account":{"email":"a@b"},"displayName":"Top Name"})", "Top Name"},
        {R"({"account":{"displayName":7},"displayName":"Top"})", "Top"},
        {R"({"account":"text","displayName":"Top"})", "Top"},
        {R"({"displayName":42})", std::nullopt},
        {R"({"account":{"displayName":"   "},"displayName":"Top"})", std::nullopt},
        {R"({"displayName":"\u00a0\u3000"})", std::nullopt},
        {R"(["displayName"])", std::nullopt},
        {"not json", std::nullopt},
        {std::nullopt, std::nullopt},
        {R"({"displayName":")" + eighty + "\"}", std::string(64, 'n')},
        {R"({"displayName":")" + std::string(70, 'e') + "\\u00e9\"}", std::string(64, 'e')},
        {R"({"displayName":")" + std::string(60, 'e') + "\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\"}",
         std::string(60, 'e') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
    };
    for (const auto& [session, name] : cases) EXPECT_EQ(auth_display_name(session), name) << session.value_or("(none)");
}

TEST_F(SignIn, SavedSessionIsProtectedAndReadBackByANewProcess) {
    const std::string session = R"({"token":"t-secret-123","account":{"displayName":"Ana"}})";
    ASSERT_TRUE(save_auth_session("  " + session + "\n"));
    EXPECT_EQ(load_auth_session(), session);
    EXPECT_EQ(display_name_watch()->get(), "Ana");

    const auto text = stored();
    ASSERT_TRUE(text);
    EXPECT_EQ(read_file()->find("t-secret-123"), std::string::npos);
    const auto plain = unprotect_secret_b64(*text, SecretPurpose::AuthSession);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->bytes().begin(), plain->bytes().end()), session);

    use_context();  // the next start
    EXPECT_EQ(load_auth_session(), session);
    EXPECT_EQ(display_name_watch()->get(), "Ana");
}

TEST_F(SignIn, SigningOutWithBlankTextRemovesTheSession) {
    ASSERT_TRUE(save_auth_session(R"({"displayName":"Bo"})"));
    const auto version = display_name_watch()->version();
    ASSERT_TRUE(save_auth_session("  \n "));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(load_auth_session());
    EXPECT_EQ(display_name_watch()->get(), std::nullopt);
    EXPECT_EQ(display_name_watch()->version(), version + 1);
}

TEST_F(SignIn, AFailedWriteStillSwitchesTheRunningSession) {
    std::filesystem::create_directory(dir_ / "config.toml.tmp");  // the write can't happen
    EXPECT_FALSE(save_auth_session(R"({"displayName":"Cy"})"));
    EXPECT_EQ(load_auth_session(), R"({"displayName":"Cy"})");
    EXPECT_EQ(display_name_watch()->get(), "Cy");
}

TEST_F(SignIn, AClearSessionFromAnEarlierVersionIsReadAndProtectedOnTheNextSave) {
    write_file("auth_session = '{\"displayName\":\"Old\"}'\n");
    use_context();
    EXPECT_EQ(load_auth_session(), R"({"displayName":"Old"})");
    EXPECT_EQ(display_name_watch()->get(), "Old");
    ASSERT_TRUE(save_auth_session(*load_auth_session()));
    EXPECT_TRUE(unprotect_secret_b64(stored().value_or(""), SecretPurpose::AuthSession));
}

TEST_F(SignIn, ASessionOfAnotherAccountIsOpaqueText) {
    ASSERT_TRUE(save_auth_session(R"({"displayName":"Di"})"));
    use_key_file(dir_ / "other" / "secret.key");
    use_context();
    EXPECT_EQ(load_auth_session(), stored());
    EXPECT_EQ(display_name_watch()->get(), std::nullopt);
}

TEST_F(SignIn, DisplayNameWatchWakesOnlyOnChange) {
    const auto watch = display_name_watch();
    set_display_name("  Eve  ");
    const auto version = watch->version();
    EXPECT_EQ(watch->get(), "Eve");
    set_display_name("Eve");
    publish_auth_display_name(R"({"displayName":"Eve"})");
    EXPECT_EQ(watch->version(), version);
    set_display_name(std::string(200, 'x'));
    EXPECT_EQ(watch->get(), std::string(160, 'x'));
    set_display_name("");
    EXPECT_EQ(watch->get(), std::nullopt);
}

TEST_F(SignIn, ClientProfileIsKeptInTheClearAndTrimmed) {
    ASSERT_TRUE(save_client_profile("  {\"company\":\"ACME\"}\n"));
    EXPECT_EQ(python_toml(*read_file())["client_profile"], "{\"company\":\"ACME\"}");
    EXPECT_EQ(load_client_profile(), std::nullopt);  // the value loaded at start
    use_context();
    EXPECT_EQ(load_client_profile(), "{\"company\":\"ACME\"}");
    ASSERT_TRUE(save_client_profile(" "));
    EXPECT_FALSE(python_toml(*read_file()).contains("client_profile"));
}

}  // namespace
}  // namespace tovrick::config::testing
