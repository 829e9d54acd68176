#include "link/console/console_session.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// Records what the session hands it; a text "flood" fills the output queue, any
// other text is answered with a reply.
class StubEngine final : public ConsoleEngine {
public:
    void handle_console_message(ConsoleContext& context, std::string_view text) override {
        if (text == "flood") {
            for (int i = 0; i < 1100; ++i) refused += !queue_console_frame(context.sink, ConsoleFrame::text("{}"));
        } else {
            send_reply(context.sink, 1, JsonText{"\"" + std::string(text) + "\""});
        }
        note("text " + std::string(text));
    }
    void ack_video_frame(std::uint32_t sid, std::uint8_t stream, std::uint32_t seq) override {
        note("ack " + std::to_string(sid) + " " + std::to_string(stream) + " " + std::to_string(seq));
    }
    void push_mic_packet(std::uint32_t sid, std::span<const std::uint8_t> packet) override {
        note("mic " + std::to_string(sid) + " " + std::to_string(packet.size()));
    }

    // Waits, with a generous deadline, until `count` calls were seen.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= count; });
        return seen;
    }

    int refused = 0;

private:
    void note(std::string what) {
        const std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
};

class ConsoleSessionTest : public ::testing::Test {
protected:
    ConsoleSessionTest() {
        tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        auto strand = asio::make_strand(io);
        tcp::socket server_socket(strand);
        client.next_layer().connect(acceptor.local_endpoint());
        acceptor.accept(server_socket);
        server_ws.emplace(std::move(server_socket));
        std::thread handshake([&] { server_ws->accept(); });
        client.handshake("127.0.0.1", "/");
        handshake.join();
    }
    ~ConsoleSessionTest() override {
        boost::system::error_code ignored;
        client.next_layer().close(ignored);
        io.stop();
        if (runner.joinable()) runner.join();
    }

    void start(std::shared_ptr<Clock> clock) {
        const auto executor = server_ws->get_executor();
        ConsoleEngineFactory make_engine = [this](ConsoleSink, ConsoleCallbacks) -> std::shared_ptr<ConsoleEngine> {
            return engine;
        };
        asio::co_spawn(executor,
                       run_console_session(std::move(*server_ws), JsonText{}, std::move(make_engine), stop, std::move(clock)),
                       [this](std::exception_ptr, Result<void> r) { ended.set_value(std::move(r)); });
        runner = std::thread([this] { io.run(); });
    }
    Result<void> end_result() {
        EXPECT_EQ(ended_future.wait_for(std::chrono::seconds(90)), std::future_status::ready);
        return ended_future.get();
    }
    std::string read_text() {
        beast::flat_buffer buffer;
        client.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    void send_binary(const Bytes& bytes) {
        client.binary(true);
        client.write(asio::buffer(bytes));
    }

    asio::io_context io;
    asio::io_context client_io;
    beast::websocket::stream<tcp::socket> client{client_io};
    std::optional<ConsoleWebSocket> server_ws;
    std::shared_ptr<StubEngine> engine = std::make_shared<StubEngine>();
    std::shared_ptr<ConsoleSessionStop> stop = std::make_shared<ConsoleSessionStop>();
    std::promise<Result<void>> ended;
    std::future<Result<void>> ended_future = ended.get_future();
    std::thread runner;
};

TEST_F(ConsoleSessionTest, StartsWithConnectingAndHandsMessagesToTheEngine) {
    start(std::make_shared<ManualClock>());
    EXPECT_EQ(read_text(), R"({"type":"server","state":{"state":"connecting"}})");
    client.text(true);
    client.write(asio::buffer(std::string("hi")));
    EXPECT_EQ(read_text(), R"({"type":"reply","id":1,"ok":"hi"})");

    const Bytes inputs[] = {
        {1, 4, 0, 0, 0, 9, 0, 0, 0},
        {1, 4, 0, 0, 0, 9, 0, 0, 0, 2},
        {1, 4, 0, 0, 0, 9, 0, 0, 0, 2, 0},  // ignored
        {2, 5, 0, 0, 0},
        {2, 5, 0, 0, 0, 1, 2, 3},
        {3, 1, 0, 0, 0, 0xff, 0xff, 0xff},  // ignored
        {3, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},  // nobody waits for request 1
    };
    for (const auto& bytes : inputs) send_binary(bytes);
    client.text(true);
    client.write(asio::buffer(std::string("last")));
    EXPECT_EQ(engine->wait_for(6), (std::vector<std::string>{"text hi", "ack 4 0 9", "ack 4 2 9", "mic 5 0", "mic 5 3",
                                                             "text last"}));
    client.close(beast::websocket::close_code::normal);
    EXPECT_TRUE(end_result());
}

TEST_F(ConsoleSessionTest, SilenceEndsTheSessionAndEveryMessagePutsItOff) {
    const auto clock = std::make_shared<ManualClock>();
    start(clock);
    clock->advance(std::chrono::seconds(30));
    client.text(true);
    client.write(asio::buffer(std::string("a")));
    engine->wait_for(1);
    clock->advance(std::chrono::seconds(30));  // 30 s since the last message
    client.write(asio::buffer(std::string("b")));
    EXPECT_EQ(engine->wait_for(2).size(), 2u);  // still served
    clock->advance(std::chrono::seconds(45));
    const auto result = end_result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "the console stopped responding");
}

TEST_F(ConsoleSessionTest, PingsGoOutAtOnceAndThenEveryFifteenSeconds) {
    int pings = 0;
    client.control_callback([&](beast::websocket::frame_type kind, beast::string_view) {
        pings += kind == beast::websocket::frame_type::ping;
    });
    const auto clock = std::make_shared<ManualClock>();
    start(clock);
    EXPECT_EQ(read_text(), R"({"type":"server","state":{"state":"connecting"}})");
    EXPECT_EQ(pings, 1);  // due before the first frame
    // A due ping is written before the reply that follows it, so each reply shows
    // whether one was due.
    const std::pair<std::chrono::seconds, int> steps[] = {{std::chrono::seconds(14), 1}, {std::chrono::seconds(1), 2},
                                                           {std::chrono::seconds(14), 2}, {std::chrono::seconds(1), 3}};
    for (const auto& [step, expected] : steps) {
        clock->advance(step);
        client.text(true);
        client.write(asio::buffer(std::string("x")));
        EXPECT_EQ(read_text(), R"({"type":"reply","id":1,"ok":"x"})");
        EXPECT_EQ(pings, expected);
    }
}

TEST_F(ConsoleSessionTest, AFullQueueEndsTheSession) {
    start(std::make_shared<ManualClock>());
    client.text(true);
    client.write(asio::buffer(std::string("flood")));
    const auto result = end_result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "the console isn't receiving anymore");
    EXPECT_GE(engine->refused, 1100 - 1024);
}

TEST_F(ConsoleSessionTest, AStopClosesTheSocketWithoutAClosingHandshake) {
    start(std::make_shared<ManualClock>());
    EXPECT_EQ(read_text(), R"({"type":"server","state":{"state":"connecting"}})");
    stop->request();
    EXPECT_TRUE(end_result());
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (!ec) client.read(buffer, ec);  // a ping may come first
    EXPECT_NE(ec, beast::websocket::error::closed);  // no close frame: the stream just ends
}

TEST_F(ConsoleSessionTest, AConsoleThatNeitherSendsNorAnswersIsDroppedInRealTime) {
    start(std::make_shared<SteadyClock>());
    const auto started = std::chrono::steady_clock::now();
    const auto result = end_result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "the console stopped responding");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(44));
}

}  // namespace
}  // namespace tovrick::link
