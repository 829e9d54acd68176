#pragma once

// A terminal session in the main loop: terminal requests once the local user consented
// (answered as unavailable before), the local user's answer and chat while consent is
// pending, and its end when remote terminals are switched off.

#include <functional>

#include "host/session/main_loop.hpp"
#include "link/host/session/host_session.hpp"

namespace tovrick::host {

// How often the remote-terminal switch is looked at.
inline constexpr auto kTerminalSwitchPeriod = std::chrono::seconds(1);

class TerminalKind final : public SessionKind {
public:
    TerminalKind(link::SessionQueueHandle queue, link::SessionState& state, SessionConsent& consent, HostPower& power,
                 std::function<bool()> allowed, link::Clock& clock)
        : queue_(std::move(queue)), state_(state), consent_(consent), power_(power), allowed_(std::move(allowed)),
          next_look_(clock.now() + kTerminalSwitchPeriod) {}

    // Registered once consent is settled, otherwise the local user is asked.
    boost::asio::awaitable<Result<void>> confirmed() override;
    boost::asio::awaitable<Result<void>> apply(link::SessionCommand command) override;
    link::Clock::time_point next_event() const override { return next_look_; }
    bool event_due(link::Clock::time_point now) override;
    boost::asio::awaitable<Result<EventOutcome>> handle_event() override;
    std::vector<std::shared_ptr<link::FlowState>> running_flows() const override { return {}; }
    void watch(const DoorbellPtr& bell) override { consent_.watch(bell); }

private:
    Result<EventOutcome> answered(ConsentEvent event);

    link::SessionQueueHandle queue_;
    link::SessionState& state_;
    SessionConsent& consent_;
    HostPower& power_;
    std::function<bool()> allowed_;
    link::Clock::time_point next_look_;
};

}  // namespace tovrick::host
