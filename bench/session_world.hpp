#pragma once

// One remote session's world for a benchmark run, in this process the way the session
// rig runs it: a host engine capturing an Xvfb of its own, registered at a real
// tovrick-relay process, and a controller engine behind the console server; and the
// console's end of the console WebSocket, acknowledging every video frame it takes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "relay_process.hpp"
#include "xvfb_server.hpp"

namespace tovrick::bench {

using Clock = std::chrono::steady_clock;

// What the console takes off its WebSocket: a JSON message, or a video packet of its
// channel (the 4-byte channel number removed) with the instant it arrived.
struct ConsoleMessage {
    std::optional<nlohmann::json> json;
    std::vector<std::uint8_t> video;
    Clock::time_point at;
};

class ConsoleClient {
public:
    ConsoleClient(const std::string& url, std::uint32_t ch);
    ~ConsoleClient();
    ConsoleClient(const ConsoleClient&) = delete;
    ConsoleClient& operator=(const ConsoleClient&) = delete;

    // The next message; a video packet is acknowledged once `sid` is known. Throws
    // after 30 s without one.
    ConsoleMessage next();
    void send(nlohmann::json request);
    // Sends the request with the next id and returns its reply; what comes before it
    // goes to `seen`.
    nlohmann::json call(nlohmann::json request, std::vector<ConsoleMessage>* seen = nullptr);
    void until_server_connected();

    std::optional<std::uint32_t> sid;

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
    std::uint32_t ch_;
    std::uint32_t next_id_ = 1;
};

class SessionWorld {
public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    SessionWorld();
    ~SessionWorld();
    SessionWorld(const SessionWorld&) = delete;
    SessionWorld& operator=(const SessionWorld&) = delete;

    // A console whose controller is connected to the relay.
    std::unique_ptr<ConsoleClient> console(std::uint32_t ch = 5) const;
    // The connect request for the host with its saved key (paired once at the start).
    nlohmann::json connect_request(std::uint32_t ch) const;
    // Paints a rectangle somewhere new in a new colour; call from one thread at a time.
    void change_screen();
    // The root window's pixels, BGRA.
    std::vector<std::uint8_t> grab_screen();
    // CPU seconds the relay process has used.
    double relay_cpu_seconds() const;

private:
    struct Engines;

    host::testing::XvfbServer xvfb_{"1920x1080x24"};
    std::unique_ptr<RelayProcess> relay_;
    std::filesystem::path dir_;
    std::unique_ptr<Engines> engines_;
    void* painter_ = nullptr;  // Display*
    unsigned long gc_ = 0;     // GC
    std::uint64_t changes_ = 0;
    std::string url_;
    std::uint32_t code_ = 0;
    std::string host_key_;
};

// The world of the whole run, made on first use.
SessionWorld& session_world();
// Stops the world's processes at exit; to be called once a session has run.
void end_session_world_at_exit();

}  // namespace tovrick::bench
