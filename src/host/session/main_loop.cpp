#include "host/session/main_loop.hpp"

#include <array>

#include <boost/asio/this_coro.hpp>

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "host/session/display_views.hpp"
#include "host/session/session_checks.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {
namespace {

namespace hm = proto::host_msg;
using Clock = link::Clock;

enum class Source : std::size_t { confirmation, deadline, command, local_end, display_check, writer, tick, count };

// One event the wait found; the handler runs after the wait.
struct Event {
    Source source;
    std::optional<bool> confirmed;
    std::optional<link::SessionCommand> command;
    std::optional<proto::ByeReason> reason;
    std::optional<std::optional<Result<void>>> writer;
};

struct LoopState {
    bool confirmed = false;
    Clock::time_point deadline;
    Clock::time_point next_tick;
    Clock::time_point next_display_check;
};

// A repeating timer's tick: due once `next` has passed, missed ticks skipped.
bool tick_due(Clock::time_point& next, Clock::duration period, Clock::time_point now) {
    if (now < next) return false;
    while (next <= now) next += period;
    return true;
}

Result<void> say_bye(const DesktopSession& session, proto::ByeReason reason) {
    if (auto sent = link::send_host_msg(session.send_queue, hm::Bye{reason}); !sent)
        return std::unexpected(link::to_error(sent.error()));
    return {};
}

std::optional<Event> ready(Source source, LoopState& loop, LoopSources& sources, Clock& clock, bool settled) {
    switch (source) {
        case Source::confirmation:
            if (loop.confirmed) return std::nullopt;
            if (auto confirmed = sources.confirmation()) return Event{source, confirmed, {}, {}, {}};
            return std::nullopt;
        case Source::deadline:
            if (loop.confirmed || clock.now() < loop.deadline) return std::nullopt;
            return Event{source, {}, {}, {}, {}};
        case Source::command:
            if (auto command = sources.next_command()) return Event{source, {}, std::move(command), {}, {}};
            return std::nullopt;
        case Source::local_end:
            if (auto reason = sources.local_end()) return Event{source, {}, {}, reason, {}};
            return std::nullopt;
        case Source::writer:
            if (auto end = sources.writer_end()) return Event{source, {}, {}, {}, std::move(end)};
            return std::nullopt;
        case Source::display_check:
            if (!settled || !tick_due(loop.next_display_check, kDisplayCheckPeriod, clock.now())) return std::nullopt;
            return Event{source, {}, {}, {}, {}};
        case Source::tick:
            if (!tick_due(loop.next_tick, kLivenessPeriod, clock.now())) return std::nullopt;
            return Event{source, {}, {}, {}, {}};
        case Source::count: break;
    }
    return std::nullopt;
}

boost::asio::awaitable<Event> wait_for_event(LoopState& loop, LoopSeams& seams, const DoorbellPtr& bell,
                                             bool settled) {
    constexpr auto n = static_cast<std::size_t>(Source::count);
    link::Alarm alarm(*seams.clock, bell);
    while (true) {
        const std::size_t first = seams.pick(n);
        for (std::size_t i = 0; i < n; ++i)
            if (auto event = ready(static_cast<Source>((first + i) % n), loop, *seams.sources, *seams.clock, settled))
                co_return std::move(*event);
        Clock::time_point wake = loop.next_tick;
        if (!loop.confirmed) wake = std::min(wake, loop.deadline);
        if (settled) wake = std::min(wake, loop.next_display_check);
        alarm.arm(wake);
        co_await bell->wait();
    }
}

}  // namespace

boost::asio::awaitable<Result<void>> run_desktop_loop(DesktopSession& session, const link::SessionState& state,
                                                      LoopSeams seams) {
    const auto bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
    seams.sources->watch(bell);
    const auto start = seams.clock->now();
    LoopState loop{false, start + kConfirmationDeadline, start, start + kDisplayCheckPeriod};
    while (true) {
        // An end request that came while a handler ran.
        if (auto reason = seams.sources->local_end()) co_return say_bye(session, *reason);
        const bool settled = !state.consent_needed || state.approved;
        Event event = co_await wait_for_event(loop, seams, bell, settled);
        switch (event.source) {
            case Source::confirmation:
                if (!*event.confirmed) co_return Result<void>{};
                trace::info(log_target, "the controller confirmed the handshake", {{"session_id", session.session_id}});
                loop.confirmed = true;
                break;
            case Source::deadline: co_return fail("the controller didn't confirm the handshake");
            case Source::command: {
                auto applied = co_await apply_desktop_command(session, state, std::move(*event.command), *seams.commands);
                if (!applied) co_return applied;
                break;
            }
            case Source::local_end:
                trace::info(log_target, "the local user disconnected the controller",
                            {{"session_id", session.session_id}, {"reason", event.reason->wire()}});
                co_return say_bye(session, *event.reason);
            case Source::display_check:
                if (auto followed = co_await handle_displays_changed(session); !followed) co_return followed;
                break;
            case Source::writer: co_return std::unexpected(session_writer_end(*event.writer));
            case Source::tick: {
                const auto running = running_flows(session);
                if (auto alive = check_liveness(running, seams.sources->since_last_heard()); !alive) co_return alive;
                break;
            }
            case Source::count: break;
        }
    }
}

}  // namespace tovrick::host
