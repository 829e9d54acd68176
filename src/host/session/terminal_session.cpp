#include "host/session/terminal_session.hpp"

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {

boost::asio::awaitable<Result<void>> TerminalKind::confirmed() {
    request_terminal_consent(consent_.activation(), consent_.services());
    co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> TerminalKind::apply(link::SessionCommand command) {
    if (auto* chat = std::get_if<link::session_command::Chat>(&command)) {
        if (!consent_.settled()) consent_.controller_chat(chat->text);
        co_return Result<void>{};
    }
    auto* terminal = std::get_if<link::session_command::Terminal>(&command);
    if (!terminal) co_return Result<void>{};
    if (state_.terminal && consent_.settled()) {
        co_await state_.terminal->handle_term_request(std::move(terminal->request));
    } else {
        link::send_terminal_failed(queue_, terminal->request);
    }
    co_return Result<void>{};
}

bool TerminalKind::event_due(link::Clock::time_point now) {
    if (consent_.event_ready()) return true;
    return tick_due(next_look_, kTerminalSwitchPeriod, now) && !allowed_();
}

boost::asio::awaitable<Result<EventOutcome>> TerminalKind::handle_event() {
    if (auto event = consent_.take_event()) co_return answered(std::move(*event));
    co_return fail("remote terminals were turned off on this computer");
}

Result<EventOutcome> TerminalKind::answered(ConsentEvent event) {
    const std::uint64_t id = consent_.activation().session_id;
    if (auto* line = std::get_if<LocalChatLine>(&event)) {
        (void)send_local_chat(queue_, std::move(line->text));
        return EventOutcome::carry_on;
    }
    if (!std::get<ConsentAnswer>(event).accept) {
        trace::info(log_target, "terminal session rejected by local user", {{"session_id", id}});
        return EventOutcome::bye;
    }
    trace::info(log_target, "terminal session accepted by local user", {{"session_id", id}});
    register_pending(consent_.activation(), consent_.services());
    if (auto awake = power_.terminal_keep_awake(); !awake) return std::unexpected(awake.error());
    return EventOutcome::carry_on;
}

}  // namespace tovrick::host
