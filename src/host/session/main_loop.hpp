#pragma once

// The main loop of a session: it waits for the first of its sources (the handshake
// confirmation and its deadline, the controller's commands, the local user's end
// request, the session kind's own events, the end of the session writer, the liveness
// tick), handles that one event to its end and starts over, beginning each wait at a
// random source so that none starves the others.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/doorbell.hpp"
#include "host/session/desktop_commands.hpp"
#include "host/session/desktop_events.hpp"
#include "host/session/session_consent.hpp"
#include "host/session/session_start.hpp"
#include "link/clock/clock.hpp"
#include "link/flow/flow_state.hpp"
#include "link/random/random.hpp"

namespace tovrick::host {

inline constexpr auto kConfirmationDeadline = std::chrono::seconds(10);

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

// How a session event leaves the session.
enum class EventOutcome : std::uint8_t { carry_on, bye };

// What one kind of session brings to the loop.
class SessionKind {
public:
    virtual ~SessionKind() = default;
    // The controller confirmed the handshake: the session becomes active, or asks the
    // local user first.
    virtual boost::asio::awaitable<Result<void>> confirmed() = 0;
    virtual boost::asio::awaitable<Result<void>> apply(link::SessionCommand command) = 0;
    // The kind's own event source: the next instant worth looking at it, and whether an
    // event is due at `now` (a due timer tick is taken by asking).
    virtual link::Clock::time_point next_event() const = 0;
    virtual bool event_due(link::Clock::time_point now) = 0;
    virtual boost::asio::awaitable<Result<EventOutcome>> handle_event() = 0;
    // The flow records of the streams that are running, for the video liveness check.
    virtual std::vector<std::shared_ptr<link::FlowState>> running_flows() const = 0;
    // Rings `bell` when an event came that no instant foretells (the local user's answer).
    virtual void watch(const DoorbellPtr& /*bell*/) {}
};

struct LoopSeams {
    LoopSources* sources = nullptr;
    link::Clock* clock = nullptr;
    link::Random* random = nullptr;  // where each wait starts its rotation
};

// Runs until the session ends; success for an ending that is not a failure.
boost::asio::awaitable<Result<void>> run_main_loop(SessionKind& kind, std::uint64_t session_id,
                                                   const link::SessionQueueHandle& queue, LoopSeams seams);

// A desktop or view-only session: commands by its tables, and the local user's answer
// and the host's own events as they apply to the session.
class DesktopKind final : public SessionKind {
public:
    DesktopKind(DesktopSession& session, CommandServices& services, StartServices& start, SessionConsent& consent,
                link::Clock& clock, link::Random& random);

    // Registered and started once consent is settled, otherwise the local user is asked.
    boost::asio::awaitable<Result<void>> confirmed() override;
    boost::asio::awaitable<Result<void>> apply(link::SessionCommand command) override;
    link::Clock::time_point next_event() const override;
    bool event_due(link::Clock::time_point now) override;
    boost::asio::awaitable<Result<EventOutcome>> handle_event() override;
    std::vector<std::shared_ptr<link::FlowState>> running_flows() const override;
    void watch(const DoorbellPtr& bell) override { events_.watch(bell); }

private:
    boost::asio::awaitable<Result<EventOutcome>> answered(ConsentEvent event);

    DesktopSession& session_;
    CommandServices& services_;
    StartServices& start_;
    SessionConsent& consent_;
    DesktopEvents events_;
    std::optional<DesktopEvents::Source> due_;
};

boost::asio::awaitable<Result<void>> run_desktop_loop(DesktopSession& session, CommandServices& services,
                                                      StartServices& start, SessionConsent& consent, LoopSeams seams);

// The local user's chat line from the consent popup; the queue's refusal is the error.
Result<void> send_local_chat(const link::SessionQueueHandle& queue, std::string text);
// A consent event that starts nothing: the local user's chat line is sent on, a refusal
// is said and ends the session. None: the local user accepted session `id`.
std::optional<Result<EventOutcome>> answer_unless_accepted(const link::SessionQueueHandle& queue, std::uint64_t id,
                                                           ConsentEvent& event);

// A repeating timer's tick: due once `next` has passed, missed ticks skipped.
bool tick_due(link::Clock::time_point& next, link::Clock::duration period, link::Clock::time_point now);

}  // namespace tovrick::host
