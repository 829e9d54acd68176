#include "console/console_connection.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <regex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "../config/secret_fixture.hpp"
#include "base/trace_capture.hpp"
#include "config/sign_in.hpp"
#include "console/console_origins.hpp"
#include "host/host_os_info.hpp"
#include "shell/console_service.hpp"

namespace tovrick::console {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// Answers "appInfo" with the connection's AppInfo, "flood" by filling the output
// queue, "stream N" by queueing a 64 KiB binary frame every N ms, as a session's video
// does, until one is refused, and anything else with an empty reply.
class StubEngine final : public link::ConsoleEngine {
public:
    void handle_console_message(link::ConsoleContext& context, std::string_view text) override {
        if (text == "flood") {
            for (int i = 0; i < 1100; ++i) (void)link::queue_console_frame(context.sink, link::ConsoleFrame::text("{}"));
            return;
        }
        if (text.starts_with("stream ")) {
            const auto every = std::chrono::milliseconds(std::stoi(std::string(text.substr(7))));
            producer_ = std::jthread([sink = context.sink, every](std::stop_token stop) {
                const auto frame = std::make_shared<const std::vector<std::uint8_t>>(kStreamFrame, 7);
                while (!stop.stop_requested() && link::queue_console_frame(sink, link::ConsoleFrame::binary(frame)))
                    std::this_thread::sleep_for(every);
            });
            return;
        }
        link::send_reply(context.sink, 1, text == "appInfo" ? context.app_info : link::JsonText{});
    }
    void ack_video_frame(std::uint32_t, std::uint8_t, std::uint32_t) override {}
    void push_mic_packet(std::uint32_t, std::span<const std::uint8_t>) override {}

    static constexpr std::size_t kStreamFrame = 64 * 1024;

private:
    std::jthread producer_;
};

// A console worker's end of one connection, on blocking calls that give up after 30 s.
class Client {
public:
    // A `receive_buffer` above 0 shrinks the socket's receive buffer, so that a client
    // that stops reading soon stops the server's writes.
    explicit Client(const std::string& url, int receive_buffer = 0) {
        static const std::regex form(R"(ws://127\.0\.0\.1:(\d+)(/[0-9a-f]{32}))");
        std::smatch m;
        EXPECT_TRUE(std::regex_match(url, m, form)) << url;
        ws_.next_layer().open(tcp::v4());
        if (receive_buffer > 0) ws_.next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        ws_.next_layer().connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(m[1]))});
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(beast::http::field::origin, kWebViewOrigins[0]); }));
        ws_.handshake("127.0.0.1", m[2].str());
    }

    // The next text message; pings are answered by the stream and skipped.
    std::string read_text() {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        read(buffer, ec);
        return ec ? "error: " + ec.message() : beast::buffers_to_string(buffer.data());
    }
    // A request answered with a reply: the session is still there.
    std::string ask(const std::string& text) {
        const auto sent = send(text);
        return sent.empty() ? read_text() : sent;
    }
    // A request whose answer is not read here; empty when it was sent.
    std::string send(const std::string& text) {
        ws_.text(true);
        boost::system::error_code ec;
        ws_.write(asio::buffer(text), ec);
        return ec ? "error: " + ec.message() : "";
    }
    // Reads until the server ends the stream: what came before, and whether it sent a close frame.
    std::pair<std::vector<std::string>, bool> read_to_end() {
        std::vector<std::string> messages;
        while (true) {
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            read(buffer, ec);
            EXPECT_NE(ec, beast::error::timeout);
            if (ec) return {messages, ec == websocket::error::closed};
            messages.push_back(beast::buffers_to_string(buffer.data()));
        }
    }
    void close() { ws_.close(websocket::close_code::normal); }

private:
    void read(beast::flat_buffer& buffer, boost::system::error_code& ec) {
        bool done = false;
        ws_.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        io_.restart();
        io_.run_for(std::chrono::seconds(30));
        if (done) return;
        ws_.next_layer().close();
        io_.restart();
        io_.run();
        ec = beast::error::timeout;
    }

    asio::io_context io_;
    websocket::stream<tcp::socket> ws_{io_};
};

class ConsoleConnectionTest : public config::testing::SecretTest {
protected:
    void SetUp() override {
        SecretTest::SetUp();
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
        app = shell::AppState::create(io.get_executor(), [this](ConsoleEngineInputs in) -> link::ConsoleEngineFactory {
            {
                const std::lock_guard lock(mutex);
                inputs.push_back(in);
            }
            return [](link::ConsoleSink, link::ConsoleCallbacks) { return std::make_shared<StubEngine>(); };
        });
    }
    void TearDown() override {
        // Every connection ends before the watches it waits on go with the settings context.
        shell::set_console_service(*app, false);
        for (int i = 0; i < 3000 && app.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(app.use_count(), 1);
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
        SecretTest::TearDown();
    }

    std::string url() { return app->console_server.console_url().value(); }
    // A connection admitted and running its session.
    std::unique_ptr<Client> connect() {
        auto client = std::make_unique<Client>(url());
        EXPECT_EQ(client->read_text(), R"({"type":"server","state":{"state":"connecting"}})");
        return client;
    }
    std::vector<ConsoleEngineInputs> inputs_seen() {
        const std::lock_guard lock(mutex);
        return inputs;
    }
    // Waits, with a generous deadline, until `count` lines with this message were logged.
    static std::size_t wait_for_lines(const trace::Capture& capture, std::string_view message, std::size_t count) {
        for (int i = 0; i < 3000 && capture.with_message(message).size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return capture.with_message(message).size();
    }

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
    std::vector<std::thread> threads;
    shell::AppHandle app;
    std::mutex mutex;
    std::vector<ConsoleEngineInputs> inputs;
};

TEST_F(ConsoleConnectionTest, WithTheConsoleServiceOffTheSocketClosesRightAfterTheUpgrade) {
    trace::Capture capture;
    Client client(url());
    const auto [messages, closed_cleanly] = client.read_to_end();
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(closed_cleanly);
    EXPECT_TRUE(inputs_seen().empty());
    for (const auto& event : capture.events()) EXPECT_NE(event.target, kTraceTarget) << event.message;
}

TEST_F(ConsoleConnectionTest, TheSessionGetsTheIdentityTheDisplayNameAndTheAppInfo) {
    shell::set_console_service(*app, true);
    config::set_display_name("  Ana Souza ");
    trace::Capture capture;
    auto client = connect();
    EXPECT_EQ(capture.with_message("console connected").size(), 1u);

    const auto seen = inputs_seen();
    ASSERT_EQ(seen.size(), 1u);
    const auto current = config::relay_settings_watch()->get();
    EXPECT_EQ(seen[0].relay->computer_name, "Ana Souza");
    EXPECT_EQ(seen[0].relay->server, current->server);
    ASSERT_TRUE(seen[0].identity);
    {
        const std::lock_guard lock(app->console_identity.mutex);
        ASSERT_TRUE(app->console_identity.key_pair);
        EXPECT_TRUE(std::ranges::equal(seen[0].identity->bytes(), app->console_identity.key_pair->bytes()));
    }
    EXPECT_EQ(seen[0].identity->size(), 64u);
    EXPECT_TRUE(seen[0].new_local_clipboard());

    const std::string expected = R"({"type":"reply","id":1,"ok":{"configPath":")" + path().string() +
                                 R"(","hostname":")" + host::host_os_info_once().computer_name +
                                 R"(","lang":"en","pinned":false,"server":")" + current->server +
                                 R"(","version":"1.0.5"}})";
    EXPECT_EQ(client->ask("appInfo"), expected);

    client->close();
    EXPECT_EQ(wait_for_lines(capture, "console disconnected", 1), 1u);
    for (int i = 0; i < 3000 && app.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(capture.with_message("console disconnected").size(), 1u);
    EXPECT_TRUE(capture.with_message("the relay server settings changed, reconnecting the console").empty());
}

TEST_F(ConsoleConnectionTest, WithoutADisplayNameTheSessionUsesTheRecordInForce) {
    shell::set_console_service(*app, true);
    auto client = connect();
    ASSERT_EQ(inputs_seen().size(), 1u);
    EXPECT_EQ(inputs_seen()[0].relay, config::relay_settings_watch()->get());
}

TEST_F(ConsoleConnectionTest, AChangedSettingEndsEveryOpenConnectionAndTheSameOneNone) {
    struct Case {
        const char* name;
        std::function<void()> republish;
        std::function<void()> change;
        const char* line;
    };
    const auto in_force = config::relay_settings_watch()->get();
    const config::ServerChoice same{in_force->server, config::fingerprint_setting(in_force->trust)};
    const Case cases[] = {
        {"display name", [] { config::set_display_name("Ana"); }, [] { config::set_display_name("Bea"); },
         "console authenticated display name changed, reconnecting console"},
        {"relay", [&] { config::reload_relay_settings(same); },
         [&] { config::reload_relay_settings({"relay.example.org:4433", same.fingerprint}); },
         "the relay server settings changed, reconnecting the console"},
    };
    shell::set_console_service(*app, true);
    for (const auto& c : cases) {
        c.republish();
        trace::Capture capture;
        auto first = connect();
        auto second = connect();
        c.republish();
        EXPECT_EQ(first->ask("ping"), R"({"type":"reply","id":1,"ok":null})") << c.name;
        EXPECT_EQ(second->ask("ping"), R"({"type":"reply","id":1,"ok":null})") << c.name;

        c.change();
        EXPECT_FALSE(first->read_to_end().second) << c.name;
        EXPECT_FALSE(second->read_to_end().second) << c.name;
        EXPECT_EQ(wait_for_lines(capture, c.line, 2), 2u) << c.name;
        for (int i = 0; i < 3000 && app.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(capture.with_message("console disconnected").empty()) << c.name;
    }
}

TEST_F(ConsoleConnectionTest, SwitchingTheConsoleServiceOffEndsConnectionsWithoutALine) {
    shell::set_console_service(*app, true);
    auto client = connect();
    trace::Capture capture;
    shell::set_console_service(*app, false);
    EXPECT_FALSE(client->read_to_end().second);
    for (int i = 0; i < 3000 && app.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& event : capture.events()) EXPECT_NE(event.target, kTraceTarget) << event.message;
}

TEST_F(ConsoleConnectionTest, ASessionThatFailsIsLoggedWithItsReason) {
    shell::set_console_service(*app, true);
    trace::Capture capture;
    auto client = connect();
    client->ask("flood");
    EXPECT_EQ(wait_for_lines(capture, "console disconnected: the console isn't receiving anymore", 1), 1u);
}

// The writer blocks on a console that reads nothing while its producers go on: the
// queue fills behind it and the session ends, the pending write with it.
TEST_F(ConsoleConnectionTest, AConsoleThatStopsReadingLosesItsConnectionAndNoOtherDoes) {
    shell::set_console_service(*app, true);
    trace::Capture capture;
    auto reading = connect();
    EXPECT_EQ(reading->send("stream 20"), "");
    for (int i = 0; i < 100; ++i) ASSERT_EQ(reading->read_text().size(), StubEngine::kStreamFrame) << i;

    Client deaf(url(), 4096);
    EXPECT_EQ(deaf.read_text(), R"({"type":"server","state":{"state":"connecting"}})");
    EXPECT_EQ(deaf.send("stream 2"), "");
    EXPECT_EQ(wait_for_lines(capture, "console disconnected: the console isn't receiving anymore", 1), 1u);

    // The reading console kept up all along and is still served.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(reading->read_text().size(), StubEngine::kStreamFrame) << i;
    reading.reset();
    EXPECT_EQ(wait_for_lines(capture, "console disconnected", 1), 1u);
    EXPECT_EQ(capture.with_message("console disconnected: the console isn't receiving anymore").size(), 1u);
}

TEST(ConsoleAppInfo, PinnedOnlyForAFixedFingerprint) {
    const std::pair<const char*, bool> cases[] = {
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {"webpki", false},
        {"", false},
    };
    for (const auto& [fingerprint, pinned] : cases) {
        const auto relay = config::build_relay_settings("relay.example.org:4433", fingerprint, "");
        const auto info = console_app_info(*relay).json;
        EXPECT_NE(info.find(std::string(R"("pinned":)") + (pinned ? "true" : "false") +
                            R"(,"server":"relay.example.org:4433","version":"1.0.5"})"),
                  std::string::npos)
            << info;
    }
}

TEST(ConsoleRelaySettings, ADisplayNameCopySharesWhatTrustOnFirstUseLearns) {
    const auto current = config::build_relay_settings("relay.example.org:4433", "", "");
    const auto named = session_relay_settings(current, "Ana");
    EXPECT_EQ(named->computer_name, "Ana");
    EXPECT_EQ(named->server, current->server);
    const auto& store = std::get<config::Remember>(named->trust).store;
    store->remember_server_fingerprint("relay.example.org:4433", config::Fingerprint{7});
    EXPECT_TRUE(std::get<config::Remember>(current->trust).store->learned_server_fingerprint("relay.example.org:4433"));
}

}  // namespace
}  // namespace tovrick::console
