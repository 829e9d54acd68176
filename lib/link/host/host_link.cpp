#include "link/host/host_link.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/trace.hpp"
#include "link/glue/server_lanes.hpp"
#include "link/lanes/lane_router.hpp"
#include "link/lanes/task_set.hpp"
#include "link/net/server_hello.hpp"
#include "proto/server_stream.hpp"

namespace tovrick::link {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using proto::ServerMsg;
namespace msg = proto::server_msg;
namespace request = proto::server_request;

namespace {

constexpr std::string_view target = "tovrick_link::host";

using LinkResult = std::expected<void, HostLinkError>;

LinkResult failed(std::string text) { return std::unexpected(HostLinkError{Error{std::move(text)}, std::nullopt}); }

// Everything the producers of one connection hand to its main loop, which waits on
// one doorbell for all of them.
struct LinkState {
    explicit LinkState(asio::any_io_executor executor)
        : bell(std::make_shared<Doorbell>(executor)),
          messages(std::make_shared<proto::ServerMsgQueue>(executor, proto::kServerMsgQueueCapacity)) {
        messages->watch_data(bell);
    }
    DoorbellPtr bell;
    std::shared_ptr<proto::ServerMsgQueue> messages;
    std::mutex mutex;
    std::optional<RelayClose> close;
    std::deque<std::uint64_t> ended;  // session ids, in the order their tasks ended
    std::size_t running = 0;

    std::optional<RelayClose> close_reason() {
        std::lock_guard lock(mutex);
        return close;
    }
};

// Hands each server message to the main loop, waiting while 16 are queued; messages
// of a newer server are skipped. Closes the queue when the stream ends or fails.
asio::awaitable<void> read_control(std::shared_ptr<ServerLink> link, std::shared_ptr<proto::ServerMsgQueue> queue) {
    while (true) {
        auto frame = co_await read_server_frame(link->recv);
        if (!frame || !*frame) break;
        auto outcome = proto::decode_server_msg(**frame);
        if (const auto* unknown = std::get_if<proto::cbor::UnknownMessage>(&outcome)) {
            trace::debug(proto::kWireTraceTarget, "skipping a message from a newer version",
                         {{"variant", unknown->variant}, {"len", (*frame)->size()}});
            continue;
        }
        auto* message = std::get_if<ServerMsg>(&outcome);
        if (!message) break;
        if (!co_await queue->push(std::move(*message))) break;
    }
    queue->close();
}

asio::awaitable<void> watch_close(std::shared_ptr<ServerLink> link, std::shared_ptr<LinkState> state) {
    auto close = co_await link->connection.closed();
    {
        std::lock_guard lock(state->mutex);
        state->close = std::move(close);
    }
    state->bell->ring();
}

// Reports the end of a session task however it ends, aborted included.
struct SessionEnd {
    std::shared_ptr<LinkState> state;
    std::uint64_t id;
    ~SessionEnd() {
        {
            std::lock_guard lock(state->mutex);
            state->ended.push_back(id);
            --state->running;
        }
        state->bell->ring();
    }
};

asio::awaitable<void> run_session(std::shared_ptr<HostSessionRunner> runner, IncomingSession session,
                                  std::shared_ptr<LinkState> state) {
    SessionEnd end{state, session.session_id};
    try {
        co_await runner->run_host_session(std::move(session));
    } catch (const std::exception& e) {
        // an aborted or failed session ends like any other
        trace::debug(target, "a session task ended early", {{"session_id", end.id}, {"error", e.what()}});
    }
}

// Rings the bell at `at` and waits for it or anything else.
asio::awaitable<void> wait_until(Clock& clock, const DoorbellPtr& bell, Clock::time_point at) {
    clock.ring_at(at, bell);
    co_await bell->wait();
}

// Aborts the connection's helper tasks and drops the connection when the call ends.
struct ConnectionTasks {
    std::shared_ptr<ServerLink> link;
    TaskSet tasks;
    bool released = false;
    ~ConnectionTasks() {
        tasks.abort_all();
        if (!released) link->close(0, "host link ended");
    }
};

class HostLinkRun {
public:
    HostLinkRun(std::shared_ptr<ServerLink> link, std::shared_ptr<LinkState> state, std::shared_ptr<Clock> clock,
                Registration& registration, HostCommandQueue& commands, const HostLinkServices& services,
                asio::any_io_executor executor)
        : link_(std::move(link)),
          state_(std::move(state)),
          clock_(std::move(clock)),
          registration_(registration),
          commands_(commands),
          services_(services),
          executor_(executor),
          helpers_{link_, TaskSet(executor)},
          sessions_(executor) {}
    HostLinkRun(const HostLinkRun&) = delete;
    HostLinkRun& operator=(const HostLinkRun&) = delete;
    ~HostLinkRun() {
        if (router_) router_->abort();
    }

    asio::awaitable<LinkResult> run() {
        helpers_.tasks.spawn(read_control(link_, state_->messages));
        helpers_.tasks.spawn(watch_close(link_, state_));
        auto first = co_await first_message();
        if (!first) co_return std::unexpected(first.error());
        auto* registered = std::get_if<msg::Registered>(&*first);
        if (!registered) co_return failed("registration failed: " + proto::describe(*first));
        co_await on_registered(*registered);
        co_return co_await main_loop();
    }

private:
    std::expected<ServerMsg, HostLinkError> closed_before_registering(const std::optional<RelayClose>& close) {
        if (!close) return std::unexpected(HostLinkError{Error{"the server closed the control stream before registering"}, {}});
        if (close->code)
            return std::unexpected(HostLinkError{Error{"the server refused to register: " + close->reason}, {}});
        return std::unexpected(
            HostLinkError{Error{"the server closed the connection before registering: " + relay_error_text(*close)}, {}});
    }

    asio::awaitable<std::expected<ServerMsg, HostLinkError>> first_message() {
        const auto deadline = clock_->now() + kRegisterWait;
        while (true) {
            if (auto m = state_->messages->try_pop()) co_return std::move(*m);
            if (state_->messages->ended()) break;
            if (clock_->now() >= deadline) co_return std::unexpected(HostLinkError{Error{"registration timed out"}, {}});
            co_await wait_until(*clock_, state_->bell, deadline);
        }
        trace::debug(target, "the control stream ended before the registration");
        const auto close_by = clock_->now() + kCloseAfterStreamEnd;
        while (!state_->close_reason() && clock_->now() < close_by) co_await wait_until(*clock_, state_->bell, close_by);
        co_return closed_before_registering(state_->close_reason());
    }

    asio::awaitable<void> on_registered(const msg::Registered& reply) {
        const auto& saved = registration_.saved;
        if (saved && saved->code != reply.code)
            trace::info(target, "the previous control code isn't available anymore, got a new one");
        const bool changed = !saved || saved->code != reply.code || !(saved->secret == reply.secret);
        if (registration_.rekey_pending)
            trace::info(target, "the server changed this host's secret while registering", {{"code", reply.code}});
        registration_.rekey_pending = false;
        registration_.saved = SavedCode{reply.code, reply.secret};
        code_ = reply.code;
        secret_ = reply.secret;
        const auto code = reply.code;
        const auto secret = reply.secret;
        co_await services_.on_control_code(code, secret, changed);
        trace::info(target, "host connected to the server", {{"code", code}});
        publish_server_state(*services_.status, ServerState::connected());

        // Over QUIC this runs on the endpoint's strand: the lanes run beside it.
        auto [table, router] = spawn_lane_router(executor_, server_lanes(link_->connection),
                                                 std::make_shared<SteadyClock>());
        lanes_ = std::move(table);
        router_ = router;
        if (!link_->relay()) direct_ = start_direct_endpoint(link_->direct_source());
        local_ = std::make_shared<LocalDisconnect>(std::nullopt);
    }

    asio::awaitable<LinkResult> main_loop() {
        while (true) {
            const std::size_t start = services_.random->below(4);
            bool handled = false;
            for (std::size_t i = 0; i < 4 && !handled; ++i) {
                auto step = co_await poll((start + i) % 4);
                if (step.result) co_return std::move(*step.result);
                handled = step.handled;
            }
            if (handled) continue;
            if (commands_.is_closed()) {
                co_await state_->bell->wait();
            } else {
                (void)co_await (state_->bell->wait() || commands_.ready());
            }
        }
    }

    struct Step {
        bool handled = false;
        std::optional<LinkResult> result;  // the call ends with it
    };

    asio::awaitable<Step> poll(std::size_t source) {
        switch (source) {
            case 0: co_return co_await poll_messages();
            case 1: co_return poll_sessions();
            case 2: co_return co_await poll_commands();
            default: break;
        }
        if (const auto close = state_->close_reason()) co_return Step{true, failed(relay_error_text(*close))};
        co_return Step{};
    }

    asio::awaitable<Step> poll_messages() {
        auto next = state_->messages->try_pop();
        if (!next) {
            if (!state_->messages->ended()) co_return Step{};
            const auto close = state_->close_reason();
            co_return Step{true, failed(close ? relay_error_text(*close) : "the server closed the control stream")};
        }
        if (auto* incoming = std::get_if<msg::Incoming>(&*next)) {
            spawn_session(std::move(*incoming));
        } else if (auto* rekeyed = std::get_if<msg::Rekeyed>(&*next)) {
            auto written = co_await on_rekeyed(*rekeyed);
            if (!written) co_return Step{true, std::move(written)};
        } else {
            trace::warn(target, "ignoring server message: " + proto::describe(*next));
        }
        co_return Step{true, std::nullopt};
    }

    Step poll_sessions() {
        std::optional<std::uint64_t> id;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->ended.empty()) return {};
            id = state_->ended.front();
            state_->ended.pop_front();
        }
        services_.status->modify([&](HostStatus& s) {
            return std::erase_if(s.controllers, [&](const ConnectedController& c) { return c.session_id == *id; }) > 0;
        });
        return {true, std::nullopt};
    }

    asio::awaitable<Step> poll_commands() {
        const auto command = commands_.try_receive();
        if (!command) co_return Step{};
        trace::info(target, "command from the local user", {{"cmd", debug_name(*command)}});
        if (*command == HostCommand::KickAll) {
            auto kicked = co_await kick_all();
            if (!kicked) co_return Step{true, std::move(kicked)};
            co_return Step{true, std::nullopt};
        }
        co_return Step{true, co_await new_code()};
    }

    void spawn_session(msg::Incoming incoming) {
        trace::info(target, "controller wants to connect",
                    {{"session_id", incoming.session_id}, {"name", incoming.peer.name}, {"ip", proto::to_string(incoming.peer.ip)}});
        IncomingSession session{incoming.session_id, std::move(incoming.peer), incoming.observed, std::move(incoming.init),
                                link_, lanes_, direct_, local_, local_->version(), code_};
        {
            std::lock_guard lock(state_->mutex);
            ++state_->running;
        }
        sessions_.spawn(run_session(services_.sessions, std::move(session), state_));
    }

    asio::awaitable<LinkResult> send(const proto::ServerRequest& request) {
        proto::Bytes frame;
        proto::encode_server_request_frame(frame, request);
        auto written = co_await link_->send.write_all(frame);
        if (!written) co_return failed(written.error().text());
        co_return LinkResult{};
    }

    asio::awaitable<LinkResult> on_rekeyed(const msg::Rekeyed& reply) {
        registration_.saved = SavedCode{code_, reply.secret};
        secret_ = reply.secret;
        const auto code = code_;
        const auto secret = reply.secret;
        co_await services_.on_control_code(code, secret, true);
        registration_.rekey_pending = follow_up_rekey_;
        follow_up_rekey_ = false;
        if (registration_.rekey_pending) {
            const proto::ServerRequest rekey = request::Rekey{secret_};
            auto sent = co_await send(rekey);
            if (!sent) co_return sent;
        }
        trace::info(target, "the server changed this host's secret, old reconnect tokens are void", {{"code", code}});
        co_return LinkResult{};
    }

    void publish_local(HostCommand command) {
        local_->modify([&](std::optional<HostCommand>& value) {
            value = command;
            return true;
        });
    }

    void end_terminals() {
        if (services_.end_all_terminals) services_.end_all_terminals();
    }

    asio::awaitable<LinkResult> kick_all() {
        if (!registration_.rekey_pending) {
            registration_.rekey_pending = true;
            const proto::ServerRequest rekey = request::Rekey{secret_};
            auto sent = co_await send(rekey);
            if (!sent) co_return sent;
        } else {
            follow_up_rekey_ = true;
        }
        end_terminals();
        services_.pairing->forget_paired();
        publish_local(HostCommand::KickAll);
        co_return LinkResult{};
    }

    asio::awaitable<LinkResult> new_code() {
        end_terminals();
        services_.pairing->reset_pairing();
        publish_local(HostCommand::NewCode);
        const auto drained_by = clock_->now() + kNewCodeDrain;
        while (running() > 0 && clock_->now() < drained_by) co_await wait_until(*clock_, state_->bell, drained_by);
        {
            std::lock_guard lock(state_->mutex);
            state_->ended.clear();
        }
        const auto release_by = clock_->now() + kReleaseWait;
        (void)co_await (release() || clock_->sleep_until(release_by));
        registration_.saved.reset();
        co_await services_.forget_control_code();
        helpers_.released = true;
        link_->close(0, "new code");
        co_return LinkResult{};
    }

    // ReleaseCode, the end of the control stream, then the server's close.
    asio::awaitable<void> release() {
        const proto::ServerRequest release_code = request::ReleaseCode{};
        if (auto sent = co_await send(release_code); !sent) co_return;
        link_->send.finish();
        while (!state_->close_reason()) co_await state_->bell->wait();
    }

    std::size_t running() {
        std::lock_guard lock(state_->mutex);
        return state_->running;
    }

    std::shared_ptr<ServerLink> link_;
    std::shared_ptr<LinkState> state_;
    std::shared_ptr<Clock> clock_;
    Registration& registration_;
    HostCommandQueue& commands_;
    const HostLinkServices& services_;
    asio::any_io_executor executor_;
    ConnectionTasks helpers_;
    TaskSet sessions_;  // declared after the helpers: sessions are aborted first
    std::optional<TaskHandle> router_;
    std::shared_ptr<LaneTable> lanes_;
    std::shared_ptr<DirectHub> direct_;
    std::shared_ptr<LocalDisconnect> local_;
    std::uint32_t code_ = 0;
    proto::Secret16 secret_;
    bool follow_up_rekey_ = false;
};

// Runs the link on the executor it is spawned on.
asio::awaitable<LinkResult> run_connected(std::shared_ptr<ServerLink> link, std::shared_ptr<Clock> clock,
                                          Registration& registration, HostCommandQueue& commands,
                                          const HostLinkServices& services) {
    const auto executor = co_await asio::this_coro::executor;
    HostLinkRun run(std::move(link), std::make_shared<LinkState>(executor), std::move(clock), registration, commands,
                    services, executor);
    co_return co_await run.run();
}

}  // namespace

std::string_view debug_name(HostCommand command) {
    switch (command) {
        case HostCommand::KickAll: return "KickAll";
        case HostCommand::NewCode: return "NewCode";
    }
    return "KickAll";
}

asio::awaitable<std::expected<void, HostLinkError>> run_host_link(std::shared_ptr<const ServerConfig> relay,
                                                                  Registration& registration, bool persistent,
                                                                  HostCommandQueue& commands,
                                                                  const HostLinkServices& services) {
    const auto executor = co_await asio::this_coro::executor;
    request::Register reg;
    if (registration.saved) reg.saved = std::pair{registration.saved->code, registration.saved->secret};
    reg.persistent = persistent;
    reg.rekey = registration.rekey_pending && registration.saved.has_value();
    ConnectCall call{proto::PeerRoleValue::host, std::move(relay), std::make_shared<CertObservation>(),
                     proto::ServerRequest{std::move(reg)}, services.connect};
    auto connected = co_await connect_server(call);
    if (!connected) {
        auto error = connect_failure_error(connected.error(), *call.mismatch);
        co_return std::unexpected(HostLinkError{Error{error.text()}, std::move(error)});
    }
    auto link = std::make_shared<ServerLink>(std::move(*connected));
    trace::debug(target, "waiting for the registration", {{"server", link->server}, {"quic", !link->relay()}});
    auto clock = services.connect.clock ? services.connect.clock : std::make_shared<SteadyClock>();
    // Over QUIC the link, its lanes and its sessions use the connection's streams: they
    // run on the endpoint's strand.
    const asio::any_io_executor run_on = link->relay() ? executor : asio::any_io_executor(link->endpoint->executor());
    auto task = run_connected(std::move(link), std::move(clock), registration, commands, services);
    co_return co_await asio::co_spawn(run_on, std::move(task), asio::use_awaitable);
}

}  // namespace tovrick::link
