#pragma once

// The main loop of a desktop or view-only session: it waits for the first of its
// sources (the handshake confirmation and its deadline, the controller's commands, the
// local user's end request, the display check once consent is settled, the end of the
// session writer, the liveness tick), handles
// that one event to its end and starts over, beginning each wait at a random source so
// that none starves the others.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/doorbell.hpp"
#include "host/session/desktop_commands.hpp"
#include "link/clock/clock.hpp"

namespace tovrick::host {

inline constexpr auto kConfirmationDeadline = std::chrono::seconds(10);
inline constexpr auto kDisplayCheckPeriod = std::chrono::seconds(2);

// What the loop hears from the link side, each asked without waiting; the watched bell
// rings whenever any of them may have changed.
class LoopSources {
public:
    virtual ~LoopSources() = default;
    virtual void watch(const DoorbellPtr& bell) = 0;
    // None while the controller has not confirmed; false when the receive loop ended first.
    virtual std::optional<bool> confirmation() = 0;
    // None while nothing is queued, and once the receive loop closed the channel.
    virtual std::optional<link::SessionCommand> next_command() = 0;
    // The reason the local user published since the session began, if any.
    virtual std::optional<proto::ByeReason> local_end() = 0;
    // Set once the writer task ended: its result, or none when it was cancelled or failed
    // fatally.
    virtual std::optional<std::optional<Result<void>>> writer_end() = 0;
    virtual std::chrono::steady_clock::duration since_last_heard() = 0;
};

struct LoopSeams {
    LoopSources* sources = nullptr;
    link::Clock* clock = nullptr;
    CommandServices* commands = nullptr;
    // A number below `n`: where each wait starts its rotation.
    std::function<std::size_t(std::size_t n)> pick;
};

// Runs until the session ends; success for an ending that is not a failure.
boost::asio::awaitable<Result<void>> run_desktop_loop(DesktopSession& session, const link::SessionState& state,
                                                      LoopSeams seams);

}  // namespace tovrick::host
