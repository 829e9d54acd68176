#include "host/session/main_loop.hpp"

#include <array>

#include <boost/asio/this_coro.hpp>

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "host/session/session_checks.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {
namespace {

namespace hm = proto::host_msg;
using Clock = link::Clock;

enum class Source : std::size_t { confirmation, deadline, command, local_end, writer, tick, count };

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
};

Result<void> say_bye(const DesktopSession& session, proto::ByeReason reason) {
    if (auto sent = link::send_host_msg(session.send_queue, hm::Bye{reason}); !sent)
        return std::unexpected(link::to_error(sent.error()));
    return {};
}

std::optional<Event> ready(Source source, LoopState& loop, LoopSources& sources, Clock& clock) {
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
        case Source::tick:
            if (clock.now() < loop.next_tick) return std::nullopt;
            // Missed ticks are skipped.
            while (loop.next_tick <= clock.now()) loop.next_tick += kLivenessPeriod;
            return Event{source, {}, {}, {}, {}};
        case Source::count: break;
    }
    return std::nullopt;
}

boost::asio::awaitable<Event> wait_for_event(LoopState& loop, LoopSeams& seams, const DoorbellPtr& bell) {
    constexpr auto n = static_cast<std::size_t>(Source::count);
    link::Alarm alarm(*seams.clock, bell);
    while (true) {
        const std::size_t first = seams.pick(n);
        for (std::size_t i = 0; i < n; ++i)
            if (auto event = ready(static_cast<Source>((first + i) % n), loop, *seams.sources, *seams.clock))
                co_return std::move(*event);
        alarm.arm(loop.confirmed ? loop.next_tick : std::min(loop.deadline, loop.next_tick));
        co_await bell->wait();
    }
}

}  // namespace

boost::asio::awaitable<Result<void>> run_desktop_loop(DesktopSession& session, const link::SessionState& state,
                                                      LoopSeams seams) {
    const auto bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
    seams.sources->watch(bell);
    LoopState loop{false, seams.clock->now() + kConfirmationDeadline, seams.clock->now()};
    while (true) {
        // An end request that came while a handler ran.
        if (auto reason = seams.sources->local_end()) co_return say_bye(session, *reason);
        Event event = co_await wait_for_event(loop, seams, bell);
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
