#include "host/session/main_loop.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "host/session/session_checks.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {
namespace {

namespace hm = proto::host_msg;
using Clock = link::Clock;

enum class Source : std::size_t { confirmation, deadline, command, local_end, session_event, writer, tick, count };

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

Result<void> say_bye(const link::SessionQueueHandle& queue, proto::ByeReason reason) {
    if (auto sent = link::send_host_msg(queue, hm::Bye{reason}); !sent)
        return std::unexpected(link::to_error(sent.error()));
    return {};
}

std::optional<Event> ready(Source source, LoopState& loop, LoopSources& sources, Clock& clock, SessionKind& kind) {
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
        case Source::session_event:
            if (!kind.event_due(clock.now())) return std::nullopt;
            return Event{source, {}, {}, {}, {}};
        case Source::tick:
            if (!tick_due(loop.next_tick, kLivenessPeriod, clock.now())) return std::nullopt;
            return Event{source, {}, {}, {}, {}};
        case Source::count: break;
    }
    return std::nullopt;
}

boost::asio::awaitable<Event> wait_for_event(LoopState& loop, LoopSeams& seams, const DoorbellPtr& bell,
                                             SessionKind& kind) {
    constexpr auto n = static_cast<std::size_t>(Source::count);
    link::Alarm alarm(*seams.clock, bell);
    while (true) {
        const std::size_t first = seams.random->below(n);
        for (std::size_t i = 0; i < n; ++i)
            if (auto event = ready(static_cast<Source>((first + i) % n), loop, *seams.sources, *seams.clock, kind))
                co_return std::move(*event);
        kind.watch(bell);
        Clock::time_point wake = std::min(loop.next_tick, kind.next_event());
        if (!loop.confirmed) wake = std::min(wake, loop.deadline);
        alarm.arm(wake);
        co_await bell->wait();
    }
}

}  // namespace

bool tick_due(Clock::time_point& next, Clock::duration period, Clock::time_point now) {
    if (now < next) return false;
    while (next <= now) next += period;
    return true;
}

boost::asio::awaitable<Result<void>> run_main_loop(SessionKind& kind, std::uint64_t session_id,
                                                   const link::SessionQueueHandle& queue, LoopSeams seams) {
    const auto bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
    seams.sources->watch(bell);
    const auto start = seams.clock->now();
    LoopState loop{false, start + kConfirmationDeadline, start};
    while (true) {
        // An end request that came while a handler ran.
        if (auto reason = seams.sources->local_end()) co_return say_bye(queue, *reason);
        Event event = co_await wait_for_event(loop, seams, bell, kind);
        switch (event.source) {
            case Source::confirmation: {
                if (!*event.confirmed) co_return Result<void>{};
                trace::info(log_target, "the controller confirmed the handshake", {{"session_id", session_id}});
                loop.confirmed = true;
                if (auto activated = co_await kind.confirmed(); !activated) co_return activated;
                break;
            }
            case Source::deadline: co_return fail("the controller didn't confirm the handshake");
            case Source::command: {
                auto applied = co_await kind.apply(std::move(*event.command));
                if (!applied) co_return applied;
                break;
            }
            case Source::local_end:
                trace::info(log_target, "the local user disconnected the controller",
                            {{"session_id", session_id}, {"reason", event.reason->wire()}});
                co_return say_bye(queue, *event.reason);
            case Source::session_event: {
                auto handled = co_await kind.handle_event();
                if (!handled) co_return std::unexpected(handled.error());
                if (*handled == EventOutcome::bye) co_return say_bye(queue, proto::ByeReasonValue::Kicked);
                break;
            }
            case Source::writer: co_return std::unexpected(session_writer_end(*event.writer));
            case Source::tick: {
                const auto running = kind.running_flows();
                if (auto alive = check_liveness(running, seams.sources->since_last_heard()); !alive) co_return alive;
                break;
            }
            case Source::count: break;
        }
    }
}

namespace {

// What becoming active starts of a desktop session's own machinery.
class DesktopHooks final : public DesktopActivationHooks {
public:
    DesktopHooks(DesktopSession& session, const link::SessionState& state, Gamepads& gamepads)
        : session_(session), state_(state), gamepads_(gamepads) {}
    void input_active() override {
        if (session_.input) session_.input->send(window_input::Activate{});
    }
    void keep_gamepads_on_return() override { gamepads_.keep_gamepads_on_return(session_.session_id); }
    void set_privacy_mode(bool on) override {
        if (state_.permissions.privacy) session_.seams.virtual_displays->set_privacy_mode(session_.session_id, on);
    }

private:
    DesktopSession& session_;
    const link::SessionState& state_;
    Gamepads& gamepads_;
};

Result<void> send_chat(const link::SessionQueueHandle& queue, std::string_view sender, std::string text) {
    if (auto sent = link::send_host_msg(queue, hm::Chat{std::string(sender), std::move(text)}); !sent)
        return std::unexpected(link::to_error(sent.error()));
    return {};
}

std::string describe(const link::SessionPermissions& p) {
    std::string text;
    const std::pair<const char*, bool> flags[] = {
        {"input", p.input}, {"files", p.files}, {"clipboard", p.clipboard}, {"audio", p.audio}, {"privacy", p.privacy}};
    for (const auto& [name, on] : flags)
        if (on) text += (text.empty() ? "" : ",") + std::string(name);
    return text;
}

}  // namespace

Result<void> send_local_chat(const link::SessionQueueHandle& queue, std::string text) {
    return send_chat(queue, kLocalUserSender, std::move(text));
}

std::optional<Result<EventOutcome>> answer_unless_accepted(const link::SessionQueueHandle& queue, std::uint64_t id,
                                                           ConsentEvent& event) {
    if (auto* line = std::get_if<LocalChatLine>(&event)) {
        if (auto sent = send_local_chat(queue, std::move(line->text)); !sent) return std::unexpected(sent.error());
        return EventOutcome::carry_on;
    }
    if (std::get<ConsentAnswer>(event).accept) return std::nullopt;
    trace::info(log_target, "local user rejected remote session", {{"session_id", id}});
    (void)send_chat(queue, kNoticeSender, std::string(kAccessRefused));
    return EventOutcome::bye;
}

DesktopKind::DesktopKind(DesktopSession& session, CommandServices& services, StartServices& start,
                         SessionConsent& consent, Clock& clock, link::Random& random)
    : session_(session), services_(services), start_(start), consent_(consent),
      events_(session, consent, start, clock, random) {}

boost::asio::awaitable<Result<void>> DesktopKind::confirmed() {
    DesktopHooks hooks(session_, consent_.state(), *services_.gamepads);
    request_session_consent(consent_.activation(), consent_.services(), hooks, session_.view_only,
                            session_.privacy_at_start);
    co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> DesktopKind::apply(link::SessionCommand command) {
    if (auto* chat = std::get_if<link::session_command::Chat>(&command); chat && !consent_.settled()) {
        consent_.controller_chat(chat->text);
        co_return Result<void>{};
    }
    co_return co_await apply_desktop_command(session_, consent_.state(), std::move(command), services_);
}

Clock::time_point DesktopKind::next_event() const { return events_.next_tick(); }

bool DesktopKind::event_due(Clock::time_point now) {
    due_ = events_.take_due(now);
    return due_.has_value();
}

boost::asio::awaitable<Result<EventOutcome>> DesktopKind::handle_event() {
    const auto source = std::exchange(due_, std::nullopt);
    if (!source) co_return EventOutcome::carry_on;
    if (*source == DesktopEvents::Source::consent) {
        auto event = consent_.take_event();
        if (!event) co_return EventOutcome::carry_on;
        co_return co_await answered(std::move(*event));
    }
    auto handled = co_await events_.handle(*source);
    if (!handled) co_return std::unexpected(handled.error());
    co_return EventOutcome::carry_on;
}

boost::asio::awaitable<Result<EventOutcome>> DesktopKind::answered(ConsentEvent event) {
    const std::uint64_t id = session_.session_id;
    if (auto outcome = answer_unless_accepted(session_.send_queue, id, event)) co_return std::move(*outcome);
    trace::info(log_target, "local user accepted remote session",
                {{"session_id", id}, {"perms", describe(consent_.state().permissions)}});
    register_pending(consent_.activation(), consent_.services());
    consent_.track();
    auto started = co_await start_approved_desktop(session_, consent_.state(), start_);
    if (!started) co_return std::unexpected(started.error());
    (void)send_chat(session_.send_queue, kNoticeSender, std::string(kAccessGranted));
    co_return EventOutcome::carry_on;
}

std::vector<std::shared_ptr<link::FlowState>> DesktopKind::running_flows() const {
    return host::running_flows(session_);
}

boost::asio::awaitable<Result<void>> run_desktop_loop(DesktopSession& session, CommandServices& services,
                                                      StartServices& start, SessionConsent& consent, LoopSeams seams) {
    DesktopKind kind(session, services, start, consent, *seams.clock, *seams.random);
    co_return co_await run_main_loop(kind, session.session_id, session.send_queue, seams);
}

}  // namespace tovrick::host
