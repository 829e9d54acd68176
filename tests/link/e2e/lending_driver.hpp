#pragma once

// A session driver that greets the controller with `Hello` and then lends the admitted
// session to the test: through it the test reaches the host's half of the session as the
// engine assembled it (send queue, frame senders, histories, tasks) until the
// controller's commands end.

#include <vector>

#include "link/host/session/host_send.hpp"
#include "link/host/session/link_session_runner.hpp"

namespace tovrick::link::e2e {

class LendingDriver final : public SessionDriver {
public:
    explicit LendingDriver(proto::HostHello hello) : greeting_(hello), hello_(std::move(hello)) {}

    AdmittedSession* session = nullptr;   // while the driver runs
    std::vector<SessionCommand> commands;  // what the receive loop handed over, in order

    boost::asio::awaitable<Result<void>> drive_session(AdmittedSession& admitted, SessionState&,
                                                       EndingSlot&) override {
        const proto::HostMsg hello{proto::host_msg::Hello{hello_}};
        if (auto sent = send_host_msg(*admitted.link.queue, hello); !sent) co_return std::unexpected(to_error(sent.error()));
        session = &admitted;
        for (;;) {
            auto command = co_await admitted.link.commands->receive();
            if (!command) break;
            commands.push_back(std::move(*command));
        }
        session = nullptr;
        co_return Result<void>{};
    }
    std::unique_ptr<TerminalAttachment> attach_terminals(const AdmittedSession& admitted) override {
        return greeting_.attach_terminals(admitted);
    }

private:
    GreetingDriver greeting_;  // lends its terminal attachment
    proto::HostHello hello_;
};

}  // namespace tovrick::link::e2e
