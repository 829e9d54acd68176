#include "host/session/terminal_session.hpp"

#include "link/host/session/host_send.hpp"

namespace tovrick::host {

boost::asio::awaitable<Result<void>> TerminalKind::apply(link::SessionCommand command) {
    // Chat goes to an open consent request, which this build does not ask; the rest of a
    // terminal session's commands mean nothing here.
    auto* terminal = std::get_if<link::session_command::Terminal>(&command);
    if (!terminal) co_return Result<void>{};
    const bool consented = !state_.consent_needed || state_.approved;
    if (state_.terminal && consented) {
        co_await state_.terminal->handle_term_request(std::move(terminal->request));
    } else {
        link::send_terminal_failed(queue_, terminal->request);
    }
    co_return Result<void>{};
}

bool TerminalKind::event_due(link::Clock::time_point now) {
    return tick_due(next_look_, kTerminalSwitchPeriod, now) && !allowed_();
}

boost::asio::awaitable<Result<EventOutcome>> TerminalKind::handle_event() {
    co_return fail("remote terminals were turned off on this computer");
}

}  // namespace tovrick::host
