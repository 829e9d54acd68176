#pragma once

// A terminal session in the main loop: terminal requests once the local user consented
// (answered as unavailable before), and its end when remote terminals are switched off.

#include <functional>

#include "host/session/main_loop.hpp"
#include "link/host/session/host_session.hpp"

namespace tovrick::host {

// How often the remote-terminal switch is looked at.
inline constexpr auto kTerminalSwitchPeriod = std::chrono::seconds(1);

class TerminalKind final : public SessionKind {
public:
    TerminalKind(link::SessionQueueHandle queue, const link::SessionState& state, std::function<bool()> allowed,
                 link::Clock& clock)
        : queue_(std::move(queue)), state_(state), allowed_(std::move(allowed)),
          next_look_(clock.now() + kTerminalSwitchPeriod) {}

    boost::asio::awaitable<Result<void>> confirmed() override { co_return Result<void>{}; }
    boost::asio::awaitable<Result<void>> apply(link::SessionCommand command) override;
    link::Clock::time_point next_event() const override { return next_look_; }
    bool event_due(link::Clock::time_point now) override;
    boost::asio::awaitable<Result<EventOutcome>> handle_event() override;
    std::vector<std::shared_ptr<link::FlowState>> running_flows() const override { return {}; }

private:
    link::SessionQueueHandle queue_;
    const link::SessionState& state_;
    std::function<bool()> allowed_;
    link::Clock::time_point next_look_;
};

}  // namespace tovrick::host
