#pragma once

// The small senders that turn replies, events, server news and media packets into
// frames on a console's queue. None of them waits or retries: what does not fit is
// lost, and the console learns of it by the end of its connection.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "link/console/console_out.hpp"
#include "link/console/console_sink.hpp"

namespace tovrick::link {

// Whether the message was queued as one text frame.
bool serialize_console_out(const ConsoleSink& sink, const ConsoleOut& message);

// With an id, queues the reply: `ok` with the value or `err` with the problem.
// Without one, the result is dropped.
void send_reply(const ConsoleSink& sink, std::optional<std::uint32_t> id, std::expected<JsonText, Problem> result);

// One session's way to its console: media packets behind the session's channel
// number and events beside it.
class SessionConsole {
public:
    SessionConsole(ConsoleSink sink, std::uint32_t ch) : sink_(std::move(sink)), ch_(ch) {}

    std::uint32_t channel() const noexcept { return ch_; }
    // The packet's own buffer becomes the frame: 4 bytes of `ch` in front, no copy after.
    bool send_packet(std::vector<std::uint8_t> packet) const;
    bool send_event(SessionEvent event) const;

private:
    ConsoleSink sink_;
    std::uint32_t ch_;
};

// Tells the console of each new state of the engine's server connection; a report
// equal to the last one sent is dropped.
class ServerStateNotifier {
public:
    using Observer = std::function<void(const ServerState&)>;

    // The console queued `connecting` itself as its first frame.
    ServerStateNotifier(ConsoleSink sink, Observer observer = {})
        : sink_(std::move(sink)), observer_(std::move(observer)) {}

    void operator()(ServerState state);

private:
    ConsoleSink sink_;
    Observer observer_;
    std::mutex mutex_;
    ServerState last_sent_ = ServerState::connecting();
};

// Tells the console that the host with this control code came back online.
void on_host_online(const ConsoleSink& sink, std::uint32_t code);

}  // namespace tovrick::link
