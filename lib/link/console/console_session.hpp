#pragma once

// One admitted console connection for as long as it lives: its output queue and
// writer, the engine that serves it, the reader of its messages, and the decision
// that the console is gone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/doorbell.hpp"
#include "base/error.hpp"
#include "link/console/console_out.hpp"
#include "link/console/console_requests.hpp"
#include "link/console/console_senders.hpp"
#include "link/console/console_websocket.hpp"
#include "link/clock/clock.hpp"

namespace tovrick::link {

class ConsoleEngine;

// What the engine's message handler gets with every text message.
struct ConsoleContext {
    JsonText app_info;
    std::shared_ptr<ConsoleEngine> engine;
    std::shared_ptr<ConsoleRequests> requests;
    ConsoleSink sink;
};

// The controller engine as the console session drives it. Every call is made on the
// session's task and must not wait: work that takes time becomes a task of its own.
class ConsoleEngine {
public:
    virtual ~ConsoleEngine() = default;
    virtual void handle_console_message(ConsoleContext& context, std::string_view text) = 0;
    virtual void ack_video_frame(std::uint32_t sid, std::uint8_t stream, std::uint32_t seq) = 0;
    virtual void push_mic_packet(std::uint32_t sid, std::span<const std::uint8_t> packet) = 0;
};

// How server news reaches this console.
struct ConsoleCallbacks {
    std::shared_ptr<ServerStateNotifier> on_server_state;
    std::function<void(std::uint32_t code)> on_host_online;
};

// Builds the engine bound to this console's sink and starts its server connection.
using ConsoleEngineFactory = std::function<std::shared_ptr<ConsoleEngine>(ConsoleSink, ConsoleCallbacks)>;

// Ends a running session from outside, as if the console had gone: its WebSocket is
// closed without a closing handshake and the session returns success.
class ConsoleSessionStop {
public:
    void request() {
        requested_.store(true, std::memory_order_release);
        bells_.ring_all();
    }
    bool requested() const { return requested_.load(std::memory_order_acquire); }
    void watch(const DoorbellPtr& bell) { bells_.add(bell); }

private:
    std::atomic<bool> requested_{false};
    Listeners bells_;
};

struct ConsoleTiming {
    std::chrono::seconds ping_interval{15};
    std::chrono::seconds silence_limit{45};
};

// Success when the console closed, the stream ended, a transfer failed or `stop` was
// requested; an error when the console fell silent or stopped taking what was queued.
boost::asio::awaitable<Result<void>> run_console_session(ConsoleWebSocket ws, JsonText app_info,
                                                         ConsoleEngineFactory make_engine,
                                                         std::shared_ptr<ConsoleSessionStop> stop,
                                                         std::shared_ptr<Clock> clock, ConsoleTiming timing = {});

// Hands one binary message of the console to the engine or the waiting request.
void dispatch_console_binary(ConsoleContext& context, std::span<const std::uint8_t> message);

}  // namespace tovrick::link
