#include "shell/console_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <sodium.h>

#include "../config/secret_fixture.hpp"
#include "base/trace_capture.hpp"
#include "config/controller_identity.hpp"

namespace tovrick::shell {
namespace {

class ConsoleServiceTest : public config::testing::SecretTest {
protected:
    std::vector<std::uint8_t> key_pair() {
        const std::lock_guard lock(app->console_identity.mutex);
        if (!app->console_identity.key_pair) return {};
        const auto bytes = app->console_identity.key_pair->bytes();
        return {bytes.begin(), bytes.end()};
    }

    boost::asio::io_context io;
    AppHandle app = AppState::create(io.get_executor(), [](console::ConsoleEngineInputs) {
        return link::ConsoleEngineFactory{};
    });
};

TEST_F(ConsoleServiceTest, OnCreatesAndSavesTheIdentityOnceAndOffWipesIt) {
    trace::Capture capture;
    set_console_service(*app, true);
    const auto first = key_pair();
    ASSERT_EQ(first.size(), 64u);
    std::array<std::uint8_t, 32> public_key{};
    ASSERT_EQ(crypto_scalarmult_base(public_key.data(), first.data()), 0);
    EXPECT_TRUE(std::equal(public_key.begin(), public_key.end(), first.begin() + 32));
    const auto saved = config::load_console_identity();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(std::equal(saved->bytes().begin(), saved->bytes().end(), first.begin()));

    const auto version = app->update->version();
    set_console_service(*app, true);  // already on: nothing happens
    EXPECT_EQ(app->update->version(), version);
    EXPECT_EQ(capture.with_message("console service").size(), 1u);

    set_console_service(*app, false);
    EXPECT_TRUE(key_pair().empty());
    EXPECT_FALSE(app->update->get().console_service);
    set_console_service(*app, true);
    EXPECT_EQ(key_pair(), first);  // loaded back, not made anew
    EXPECT_TRUE(app->update->get().console_service);
    const auto lines = capture.with_message("console service");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(*lines[1].field("console"), "false");
}

}  // namespace
}  // namespace tovrick::shell
