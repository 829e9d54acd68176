#include "console/console_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/trace_capture.hpp"
#include "console/console_origins.hpp"

namespace tovrick::console {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Answers every message of an admitted console with its size.
asio::awaitable<void> echo_sizes(tcp::socket socket, ConsoleToken token) {
    auto ws = co_await admit_console_connection(std::move(socket), std::move(token));
    if (!ws) co_return;
    while (true) {
        boost::beast::flat_buffer buffer;
        auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        ws->text(true);
        auto [wec, written] = co_await ws->async_write(asio::buffer("size " + std::to_string(n)),
                                                       asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (wec) co_return;
    }
}

class ConsoleServerTest : public ::testing::Test {
protected:
    ~ConsoleServerTest() override {
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }

    struct Parts {
        std::string port;
        std::string token;
    };
    Parts url_parts() {
        const auto url = server.console_url();
        EXPECT_TRUE(url) << url.error().text();
        static const std::regex form(R"(ws://127\.0\.0\.1:(\d+)/([0-9a-f]{32}))");
        std::smatch m;
        EXPECT_TRUE(std::regex_match(*url, m, form)) << *url;
        return {m[1], m[2]};
    }

    // The server's bytes up to the end of its reply head, and whether it then closed.
    std::pair<std::string, bool> raw_request(const std::string& target, const std::optional<std::string>& origin) {
        asio::io_context client_io;
        tcp::socket socket(client_io);
        socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(url_parts().port))});
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                              "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        if (origin) request += "Origin: " + *origin + "\r\n";
        request += "\r\n";
        asio::write(socket, asio::buffer(request));
        std::string reply;
        boost::system::error_code ec;
        char c;
        while (reply.find("\r\n\r\n") == std::string::npos && asio::read(socket, asio::buffer(&c, 1), ec) == 1)
            reply += c;
        const bool closed_after = !ec && reply.starts_with("HTTP/1.1 403") &&
                                  asio::read(socket, asio::buffer(&c, 1), ec) == 0 && ec == asio::error::eof;
        return {reply, closed_after};
    }

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
    std::vector<std::thread> threads = [this] {
        std::vector<std::thread> v;
        for (int i = 0; i < 2; ++i) v.emplace_back([this] { io.run(); });
        return v;
    }();
    ConsoleServer server{io.get_executor(), echo_sizes};
};

TEST_F(ConsoleServerTest, ConcurrentFirstCallsShareOneUrlForTheWholeRun) {
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [this] { return server.console_url().value(); }));
    const std::string first = calls.front().get();
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
    (void)raw_request("/", std::nullopt);
    EXPECT_EQ(server.console_url().value(), first);
    EXPECT_NE(first.find("ws://127.0.0.1:"), std::string::npos);
}

TEST_F(ConsoleServerTest, AdmitsTheTokenPathFromTheWebViewsOriginsOnly) {
    const auto token = url_parts().token;
    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string wrong = token;
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    const std::string web = std::string(kWebViewOrigins[0]);

    struct Case {
        std::string target;
        std::optional<std::string> origin;
        bool admitted;
        const char* logged_origin;
    };
    const Case cases[] = {
        {"/" + token, web, true, nullptr},
        {"/" + token, std::string(kWebViewOrigins[1]), true, nullptr},
        {"/" + token, std::string(kWebViewOrigins[2]), true, nullptr},
        {"/" + token + "?lang=pt", web, true, nullptr},
        {"/" + token + "/", web, false, "\"tovrick://app\""},
        {"/" + upper, web, false, "\"tovrick://app\""},
        {"/" + wrong, web, false, "\"tovrick://app\""},
        {"/", web, false, "\"tovrick://app\""},
        {"/" + token, std::nullopt, false, "none"},
        {"/" + token, "https://example.com", false, "\"https://example.com\""},
        {"/" + token, web + "\xc3\xa9", false, "\"tovrick://app\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        trace::Capture capture;
        const auto [reply, closed] = raw_request(c.target, c.origin);
        const auto lines = capture.with_message("rejected a console connection");
        if (c.admitted) {
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << c.target << "\n" << reply;
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(reply, "HTTP/1.1 403 Forbidden\r\n\r\n") << c.target;
            EXPECT_TRUE(closed) << c.target;
            ASSERT_EQ(lines.size(), 1u) << c.target;
            EXPECT_EQ(lines[0].level, trace::Level::warn);
            EXPECT_EQ(lines[0].target, kTraceTarget);
            ASSERT_NE(lines[0].field("origin"), nullptr);
            EXPECT_EQ(*lines[0].field("origin"), c.logged_origin) << c.target;
        }
    }
}

std::string run_client(const std::string& args) {
    const std::string cmd = "/usr/bin/python3 " TOVRICK_SOURCE_DIR "/tests/src/console/fixtures/console_client.py " +
                            args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST_F(ConsoleServerTest, AnIndependentClientIsAdmittedUpToTheMessageLimit) {
    const auto url = server.console_url().value();
    EXPECT_EQ(run_client(url + " https://example.com"), "refused 403\n");
    EXPECT_EQ(run_client(url + " " + std::string(kWebViewOrigins[2]) + " 0 4194304 4194305"),
              "open\nsize 0\nsize 4194304\nclosed 1009\n");
}

TEST_F(ConsoleServerTest, ASilentClientIsClosedAfterTheAdmissionDeadlineWithoutALine) {
    trace::Capture capture;
    asio::io_context client_io;
    tcp::socket socket(client_io);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(url_parts().port))});
    const auto start = std::chrono::steady_clock::now();
    char c;
    boost::system::error_code ec;
    EXPECT_EQ(asio::read(socket, asio::buffer(&c, 1), ec), 0u);  // the server closes; nothing is ever sent
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
    EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace tovrick::console
