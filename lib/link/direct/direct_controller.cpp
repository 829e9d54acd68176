#include "link/direct/direct_controller.hpp"

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

#include "base/trace.hpp"
#include "link/direct/direct_cert.hpp"
#include "link/glue/lane_path_stream.hpp"
#include "link/glue/quic_lane_connection.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/lanes/lane_router.hpp"
#include "link/lanes/open_lane.hpp"
#include "link/lanes/task_set.hpp"
#include "link/net/server_addr.hpp"

namespace tovrick::link {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "tovrick_link::direct";
constexpr std::string_view kServerName = "tovrick";

using ConnectionPtr = std::shared_ptr<quic::Connection>;

// What happens while a round connects: an attempt ended, or a probe revealed a port.
struct AttemptDone {
    Result<ConnectionPtr> connection;
};
struct PortReport {
    UdpEndpoint addr;
};
using RoundEvent = std::variant<AttemptDone, PortReport>;
using RoundEvents = UnboundedQueue<RoundEvent>;

// How a round ended for the task: with the offer that starts the next one, or with the
// offer channel closed.
struct RoundEnd {
    std::optional<proto::DirectOffer> next;
    bool stop = false;
};

// A newer offer, or the channel's end, that interrupts a round.
struct Preempted {
    RoundEnd end;
};

quic::PunchToken draw_token() {
    quic::PunchToken token{};
    if (RAND_bytes(token.data(), static_cast<int>(token.size())) != 1) std::abort();
    return token;
}

// One QUIC attempt: the established connection or why the handshake failed.
asio::awaitable<void> direct_candidate(ConnectionPtr connection, std::shared_ptr<RoundEvents> events) {
    auto handshake = co_await connection->handshake();
    if (handshake)
        events->try_push(RoundEvent{AttemptDone{std::move(connection)}});
    else
        events->try_push(RoundEvent{AttemptDone{std::unexpected(handshake.error())}});
}

asio::awaitable<void> forward_reports(std::shared_ptr<quic::PunchReports> reports,
                                      std::shared_ptr<RoundEvents> events) {
    for (;;) {
        auto [ec, addr] = co_await reports->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        events->try_push(RoundEvent{PortReport{addr}});
    }
}

class ControllerDirect {
public:
    ControllerDirect(DirectControllerInputs in, asio::any_io_executor executor)
        : in_(std::move(in)), executor_(std::move(executor)) {}

    asio::awaitable<void> run();

private:
    using Connecting = std::variant<ConnectionPtr, Error, Preempted>;

    asio::awaitable<RoundEnd> round(const proto::DirectOffer& offer);
    asio::awaitable<Connecting> connect(const proto::DirectOffer& offer, const std::vector<UdpEndpoint>& targets,
                                        std::shared_ptr<quic::PunchReports> reports);
    asio::awaitable<RoundEnd> use(ConnectionPtr connection);
    // A newer offer or the channel's end, if either is there.
    std::optional<Preempted> preempted();

    DirectControllerInputs in_;
    asio::any_io_executor executor_;
    GeneratedCert cert_;
};

asio::awaitable<void> ControllerDirect::run() {
    auto cert = generate_direct_cert();
    if (!cert) {
        trace::warn(kTarget, "direct paths are unavailable: " + cert.error().text(), {{"session_id", in_.session_id}});
        co_return;
    }
    cert_ = std::move(*cert);
    std::optional<proto::DirectOffer> pending;
    for (;;) {
        auto offer = std::exchange(pending, std::nullopt);
        if (!offer) offer = co_await in_.offers->receive();
        if (!offer) co_return;
        const auto end = co_await round(*offer);
        if (end.stop) co_return;
        pending = end.next;
    }
}

std::optional<Preempted> ControllerDirect::preempted() {
    if (auto offer = in_.offers->try_receive()) return Preempted{RoundEnd{std::move(offer), false}};
    if (in_.offers->is_closed()) return Preempted{RoundEnd{std::nullopt, true}};
    return std::nullopt;
}

asio::awaitable<RoundEnd> ControllerDirect::round(const proto::DirectOffer& offer) {
    const auto local = in_.endpoint->local_endpoint();
    GatherInputs gather = in_.addresses;
    gather.local = local;
    gather.round = offer.round;
    const auto ours = co_await gather_in_background(std::move(gather));
    const auto theirs = endpoints_of(offer.addrs);
    trace::debug(kTarget, "the host offers a direct path",
                 {{"session_id", in_.session_id},
                  {"round", offer.round},
                  {"ours", endpoints_text(ours)},
                  {"theirs", endpoints_text(theirs)}});
    const auto targets = punch_targets(local, theirs, in_.peer_is_local);

    std::optional<Connecting> outcome;
    {
        const auto token = draw_token();
        auto [listener, reports] = in_.endpoint->socket()->register_punch_listener(token, targets);
        in_.send(proto::ControllerMsg{
            proto::controller_msg::Direct{proto::DirectOffer{offer.round, socket_addrs_of(ours), cert_.fingerprint, token}}});
        outcome = co_await connect(offer, targets, std::move(reports));
    }
    if (auto* interrupted = std::get_if<Preempted>(&*outcome)) co_return interrupted->end;
    if (auto* error = std::get_if<Error>(&*outcome)) {
        trace::debug(kTarget, "no direct path this round: " + error->text(), {{"session_id", in_.session_id}});
        co_return RoundEnd{};
    }
    co_return co_await use(std::get<ConnectionPtr>(std::move(*outcome)));
}

asio::awaitable<ControllerDirect::Connecting> ControllerDirect::connect(const proto::DirectOffer& offer,
                                                                       const std::vector<UdpEndpoint>& targets,
                                                                       std::shared_ptr<quic::PunchReports> reports) {
    if (targets.empty()) co_return Error{"the host has no usable address"};
    auto config = direct_client_config(cert_.key, offer.cert);
    if (!config) co_return config.error();

    auto events = std::make_shared<RoundEvents>(executor_);
    TaskSet tasks(executor_);
    std::vector<ConnectionPtr> attempts;
    const auto attempt = [&](const UdpEndpoint& target) {
        auto connection = in_.endpoint->connect(target, kServerName, *config);
        if (!connection) {
            events->try_push(RoundEvent{AttemptDone{std::unexpected(connection.error())}});
            return;
        }
        attempts.push_back(*connection);
        tasks.spawn(direct_candidate(*connection, events));
    };
    // Attempts that did not win are closed, whatever ended the round.
    const auto close_others = [&](const ConnectionPtr& winner) {
        for (const auto& a : attempts)
            if (a != winner) a->close(0, "");
    };
    for (const auto& target : targets) attempt(target);
    tasks.spawn(forward_reports(std::move(reports), events));

    const auto deadline = in_.clock->now() + kDirectConnectWait;
    for (;;) {
        (void)co_await (in_.offers->ready() || events->ready() || in_.clock->sleep_until(deadline));
        if (auto interrupted = preempted()) {
            close_others(nullptr);
            co_return *interrupted;
        }
        while (auto event = events->try_receive()) {
            if (auto* report = std::get_if<PortReport>(&*event)) {
                trace::debug(kTarget, "trying the observed direct peer port",
                             {{"session_id", in_.session_id}, {"addr", addr_text(report->addr)}});
                attempt(report->addr);
                continue;
            }
            auto& done = std::get<AttemptDone>(*event);
            if (!done.connection) {
                trace::debug(kTarget, "direct candidate failed: " + done.connection.error().text(),
                             {{"session_id", in_.session_id}});
                continue;
            }
            close_others(*done.connection);
            co_return *done.connection;
        }
        if (in_.clock->now() >= deadline) {
            close_others(nullptr);
            co_return Error{"timed out connecting the direct path"};
        }
    }
}

asio::awaitable<RoundEnd> ControllerDirect::use(ConnectionPtr connection) {
    const auto lanes = std::make_shared<QuicLaneConnection>(connection);
    auto control = co_await open_lane(*lanes, *in_.clock, in_.session_id, LaneKind::control);
    if (!control) {
        trace::debug(kTarget, "can't open the direct lanes: " + control.error().text(), {{"session_id", in_.session_id}});
        connection->close(0, "lanes");
        co_return RoundEnd{};
    }
    trace::info(kTarget, "direct connection established, media path not yet selected",
                {{"session_id", in_.session_id}, {"peer", addr_text(connection->remote_address())}});

    TaskSet tasks(executor_);
    tasks.spawn(run_lanes(lanes, in_.clock, in_.session_id, in_.lanes, std::nullopt));
    auto [frames, receiver] = make_frame_channel(executor_);
    in_.paths->set_direct_path(std::make_shared<QuicPathConnection>(connection), std::move(frames));
    tasks.spawn(run_path(std::make_unique<LanePathSendStream>(std::move(*control)), std::move(receiver)));

    RoundEnd end;
    auto event = co_await (connection->closed() || in_.offers->ready());
    if (event.index() == 0) {
        trace::info(kTarget, "direct path closed: " + std::get<0>(event).text(), {{"session_id", in_.session_id}});
    } else if (auto interrupted = preempted()) {
        end = interrupted->end;
    }
    in_.paths->set_direct_path(nullptr, std::nullopt);
    tasks.abort_all();
    connection->close(0, "closed");
    co_return end;
}

}  // namespace

asio::awaitable<void> direct_controller_run(DirectControllerInputs in) {
    ControllerDirect task(std::move(in), co_await asio::this_coro::executor);
    co_await task.run();
}

}  // namespace tovrick::link
