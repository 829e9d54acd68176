#include "link/controller/input_gate.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/doorbell.hpp"
#include "base/trace.hpp"
#include "link/lanes/task_set.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view kTarget = "tovrick_link::controller";

// True when the offer was confirmed (or withdrawn), false when the time ran out.
boost::asio::awaitable<bool> wait_for_confirmation(FileService& files, Clock& clock) {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto bell = std::make_shared<Doorbell>(executor);
    Alarm alarm(clock, bell);
    const auto deadline = clock.now() + kInputGateWait;
    while (true) {
        const auto [pending, version] = files.pending_offer().snapshot();
        if (!pending) co_return true;
        if (clock.now() >= deadline) co_return false;
        alarm.arm(deadline);
        files.pending_offer().async_wait_for_change(
            version, boost::asio::bind_executor(executor, [weak = std::weak_ptr<Doorbell>(bell)](
                                                              boost::system::error_code, std::uint64_t) {
                if (auto b = weak.lock()) b->ring();
            }));
        co_await bell->wait();
    }
}

}  // namespace

CommandResult gate_input(const SessionHandle& session, proto::controller_msg::Input input,
                         const boost::asio::any_io_executor& executor, std::shared_ptr<Clock> clock) {
    auto& gate = *session.input_gate;
    std::unique_lock lock(gate.mutex);
    switch (gate.state) {
        case InputGate::State::shut: return std::unexpected(Problem::of(ProblemKind::SessionEnded));
        case InputGate::State::holding: gate.held.push_back(std::move(input)); return {};
        case InputGate::State::open: break;
    }
    if (!session.files || !session.files->pending_offer().get()) {
        lock.unlock();
        return push_command(*session.commands, std::move(input));
    }
    gate.state = InputGate::State::holding;
    gate.held.push_back(std::move(input));
    // The task may start right here, on this thread, and takes the gate's lock itself.
    lock.unlock();
    spawn_task(executor, run_input_gate(session.files, session.input_gate, session.commands, std::move(clock)));
    return {};
}

boost::asio::awaitable<void> run_input_gate(std::shared_ptr<FileService> files, std::shared_ptr<InputGate> gate,
                                            std::shared_ptr<CommandQueue> commands, std::shared_ptr<Clock> clock) {
    const bool confirmed = co_await wait_for_confirmation(*files, *clock);
    if (!confirmed) trace::debug(kTarget, "the host didn't confirm the clipboard files in time, sending the input anyway");
    while (true) {
        std::optional<proto::controller_msg::Input> next;
        {
            const std::lock_guard lock(gate->mutex);
            if (gate->state == InputGate::State::shut) co_return;
            if (gate->held.empty()) {
                gate->state = InputGate::State::open;
                co_return;
            }
            next = std::move(gate->held.front());
            gate->held.pop_front();
        }
        if (!push_command(*commands, std::move(*next))) {
            const std::lock_guard lock(gate->mutex);
            if (gate->state != InputGate::State::shut) gate->state = InputGate::State::open;
            gate->held.clear();
            co_return;
        }
    }
}

void shut_input_gate(InputGate& gate) {
    std::deque<proto::controller_msg::Input> dropped;
    const std::lock_guard lock(gate.mutex);
    gate.state = InputGate::State::shut;
    dropped.swap(gate.held);
}

}  // namespace tovrick::link
