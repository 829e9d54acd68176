#include "link/direct/direct_host.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

#include "base/trace.hpp"
#include "link/direct/direct_wait.hpp"
#include "link/glue/lane_path_stream.hpp"
#include "link/glue/quic_lane_connection.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/lanes/lane_router.hpp"
#include "link/lanes/open_lane.hpp"
#include "link/lanes/task_set.hpp"
#include "link/net/server_addr.hpp"

namespace tovrick::link {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "tovrick_link::direct";
constexpr std::array<std::chrono::seconds, 2> kRetryDelays{10s, 30s};

// The connection that decided a round, with its first stream, unread.
struct Chosen {
    std::shared_ptr<quic::Connection> connection;
    LaneRecvPtr first;
};
using Winners = UnboundedQueue<Chosen>;

// Keeps a round's fingerprint registered while the round waits for its connection.
class Registration {
public:
    Registration(std::shared_ptr<DirectHub> hub, const Fingerprint& peer)
        : hub_(std::move(hub)), peer_(peer), delivery_(hub_->register_direct_session(peer)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { hub_->unregister_direct_session(peer_); }
    const std::shared_ptr<DirectDelivery>& delivery() const { return delivery_; }

private:
    std::shared_ptr<DirectHub> hub_;
    Fingerprint peer_;
    std::shared_ptr<DirectDelivery> delivery_;
};

trace::Field ms_field(std::string_view name, const std::optional<double>& ms) {
    return ms ? trace::Field(name, *ms) : trace::Field(name, "none");
}

// The controller opens its control lane first: the connection on which a stream comes
// first takes the round.
asio::awaitable<void> watch_first_stream(std::shared_ptr<quic::Connection> connection,
                                         std::shared_ptr<Winners> winners) {
    // A connection that does not take the round is closed, also when the round's end
    // aborts the watch.
    struct Closer {
        std::shared_ptr<quic::Connection> connection;
        ~Closer() {
            if (connection) connection->close(0, "");
        }
    } closer{connection};
    QuicLaneConnection lanes(connection);
    auto first = co_await lanes.accept_uni();
    if (!first) co_return;
    if (winners->try_push(Chosen{connection, std::move(*first)})) closer.connection.reset();
}

asio::awaitable<void> take_deliveries(std::shared_ptr<DirectDelivery> delivery, std::shared_ptr<TaskSet> watchers,
                                      std::shared_ptr<Winners> winners) {
    for (;;) {
        auto [ec, connection] = co_await delivery->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        watchers->spawn(watch_first_stream(std::move(connection), winners));
    }
}

using Signals = UnboundedQueue<std::monostate>;

// One signal for each rise of the media writer's direct-failure counter.
asio::awaitable<void> watch_failures(std::shared_ptr<SessionPaths> paths, std::uint64_t seen,
                                     std::shared_ptr<Signals> out) {
    for (;;) {
        seen = (co_await paths->direct_failures().changed(seen)).second;
        out->try_push(std::monostate{});
    }
}

// 30 passes 100 ms apart, the first at once.
asio::awaitable<void> punch(std::shared_ptr<quic::PunchSocket> socket, std::vector<UdpEndpoint> targets,
                            std::optional<quic::PunchToken> token, std::shared_ptr<Clock> clock,
                            Clock::time_point start) {
    for (int pass = 0; pass < kPunchPasses; ++pass) {
        co_await clock->sleep_until(start + pass * kPunchGap);
        for (const auto& target : targets) socket->send_punch_probe(target, token);
    }
}

class HostDirect {
public:
    HostDirect(DirectHostInputs in, asio::any_io_executor executor)
        : in_(std::move(in)), executor_(std::move(executor)) {}

    asio::awaitable<void> run();

private:
    enum class Round : std::uint8_t { failed, closed, stop };

    asio::awaitable<Round> round();
    asio::awaitable<std::optional<proto::DirectOffer>> answer();
    asio::awaitable<std::optional<Chosen>> connection(const proto::DirectOffer& answer,
                                                      const std::shared_ptr<DirectDelivery>& delivery);
    asio::awaitable<Round> use(Chosen chosen);
    asio::awaitable<void> choose_paths(quic::Connection& connection, PathChoice& choice);
    void send_probes();
    void apply(const std::optional<PathSwitch>& change);

    DirectHostInputs in_;
    asio::any_io_executor executor_;
    std::uint32_t round_ = 0;
};

asio::awaitable<void> HostDirect::run() {
    auto started = co_await in_.start->receive();
    if (!started) co_return;
    unsigned failures = 0;
    for (;;) {
        ++round_;
        const auto outcome = co_await round();
        if (outcome == Round::stop) co_return;
        if (outcome == Round::closed) {
            failures = 0;
            co_await in_.clock->sleep_until(in_.clock->now() + kRoundAfterClose);
            continue;
        }
        if (failures == kRetryDelays.size()) {
            trace::info(kTarget, "no direct path (symmetric NAT or a firewall?), staying on the relay",
                        {{"session_id", in_.session_id}});
            co_return;
        }
        trace::debug(kTarget, "no direct path this round", {{"session_id", in_.session_id}, {"round", round_}});
        co_await in_.clock->sleep_until(in_.clock->now() + kRetryDelays[failures]);
        ++failures;
    }
}

asio::awaitable<HostDirect::Round> HostDirect::round() {
    const auto& hub = in_.hub;
    const auto local = hub->endpoint()->local_endpoint();
    GatherInputs gather = in_.addresses;
    if (hub->server()) gather.server = hub->server()->remote_address();
    gather.local = local;
    gather.round = round_;
    const auto ours = co_await gather_in_background(std::move(gather));

    std::optional<Chosen> chosen;
    {
        auto waiting = DirectHub::begin_direct_wait(hub);
        trace::debug(kTarget, "offering a direct path",
                     {{"session_id", in_.session_id}, {"round", round_}, {"ours", endpoints_text(ours)}});
        proto::DirectOffer offer{round_, socket_addrs_of(ours), hub->fingerprint(), std::nullopt};
        if (!in_.send(proto::HostMsg{proto::host_msg::Direct{std::move(offer)}})) co_return Round::stop;

        auto reply = co_await answer();
        if (!reply) co_return Round::failed;
        const Registration registration(hub, reply->cert);
        chosen = co_await connection(*reply, registration.delivery());
    }
    if (!chosen) co_return Round::failed;
    trace::info(kTarget, "direct connection established, media path not yet selected",
                {{"session_id", in_.session_id}, {"peer", addr_text(chosen->connection->remote_address())}});
    co_return co_await use(std::move(*chosen));
}

asio::awaitable<std::optional<proto::DirectOffer>> HostDirect::answer() {
    const auto deadline = in_.clock->now() + kAnswerWait;
    for (;;) {
        const bool ready = co_await ready_before(*in_.answers, *in_.clock, deadline);
        if (!ready) co_return std::nullopt;
        auto reply = in_.answers->try_receive();
        if (!reply) co_return std::nullopt;  // closed
        if (reply->round == round_) co_return reply;
    }
}

asio::awaitable<std::optional<Chosen>> HostDirect::connection(const proto::DirectOffer& answer,
                                                              const std::shared_ptr<DirectDelivery>& delivery) {
    const auto targets =
        punch_targets(in_.hub->endpoint()->local_endpoint(), endpoints_of(answer.addrs), in_.peer_is_local);
    trace::debug(kTarget, "punching", {{"session_id", in_.session_id}, {"addrs", endpoints_text(targets)}});
    const auto start = in_.clock->now();

    auto winners = std::make_shared<Winners>(executor_);
    auto tasks = std::make_shared<TaskSet>(executor_);
    tasks->spawn(punch(in_.hub->punch(), targets, answer.punch_token, in_.clock, start));
    tasks->spawn(take_deliveries(delivery, tasks, winners));
    const bool won = co_await ready_before(*winners, *in_.clock, start + kDirectConnectWait);
    tasks->abort_all();
    if (!won) {
        winners->close();
        co_return std::nullopt;
    }
    auto chosen = winners->try_receive();
    // Watches that end after this close their connections themselves.
    winners->close();
    while (auto later = winners->try_receive()) later->connection->close(0, "");
    co_return chosen;
}

asio::awaitable<HostDirect::Round> HostDirect::use(Chosen chosen) {
    const auto connection = chosen.connection;
    const auto lanes = std::make_shared<QuicLaneConnection>(connection);
    TaskSet tasks(executor_);
    tasks.spawn(run_lanes(lanes, in_.clock, in_.session_id, in_.lanes, std::move(chosen.first)));
    auto control = co_await open_lane(*lanes, *in_.clock, in_.session_id, LaneKind::control);
    if (!control) {
        trace::warn(kTarget, "can't open the direct lanes: " + control.error().text(), {{"session_id", in_.session_id}});
        connection->close(0, "lanes");
        co_return Round::failed;
    }
    auto [frames, receiver] = make_frame_channel(executor_);
    in_.paths->set_direct_path(std::make_shared<QuicPathConnection>(connection), std::move(frames));
    tasks.spawn(run_path(std::make_unique<LanePathSendStream>(std::move(*control)), std::move(receiver)));
    const bool direct = in_.paths->set_media_path(false);
    (void)in_.send(proto::HostMsg{proto::host_msg::MediaPath{direct}});

    PathChoice choice;
    co_await choose_paths(*connection, choice);

    if (choice.on_direct()) announce_media_path(in_, false, true);
    in_.paths->set_direct_path(nullptr, std::nullopt);
    connection->close(0, "closed");
    co_return Round::closed;
}

asio::awaitable<void> HostDirect::choose_paths(quic::Connection& connection, PathChoice& choice) {
    // One long wait on the counter: a wait raced and cancelled at every tick would leave
    // its wake-up behind in the watched value.
    auto failures = std::make_shared<Signals>(executor_);
    TaskSet watch(executor_);
    watch.spawn(watch_failures(in_.paths, in_.paths->direct_failures().version(), failures));
    auto next_tick = in_.clock->now();
    for (;;) {
        auto event = co_await (in_.clock->sleep_until(next_tick) || in_.echoes->ready() || failures->ready() ||
                               connection.closed());
        const auto now = in_.clock->now();
        switch (event.index()) {
            case 0:
                send_probes();
                apply(choice.evaluate(now));
                while (next_tick <= now) next_tick += kProbeTick;
                break;
            case 1:
                while (auto echo = in_.echoes->try_receive())
                    choice.on_echo(echo->path, echo_rtt_ms(in_.clock->micros(), echo->t), now);
                if (in_.echoes->is_closed()) co_return;
                break;
            case 2:
                while (failures->try_receive()) apply(choice.on_failure(now));
                break;
            default:
                trace::info(kTarget, "direct path closed: " + std::get<3>(event).text(),
                            {{"session_id", in_.session_id}});
                co_return;
        }
    }
}

void HostDirect::send_probes() {
    const proto::HostDatagram probe{proto::host_datagram::Probe{in_.clock->micros()}};
    if (const auto relayed = send_sealed_datagram(*in_.sealing, probe)) (void)in_.paths->server()->send_datagram(relayed);
    // Sealed again: each path's copy carries its own counter.
    if (const auto direct = in_.paths->current_direct_path())
        if (const auto sealed = send_sealed_datagram(*in_.sealing, probe)) (void)direct->send_datagram(sealed);
}

void HostDirect::apply(const std::optional<PathSwitch>& change) {
    if (!change) return;
    trace::info(kTarget, "video and audio switch paths",
                {{"session_id", in_.session_id},
                 {"to", change->to == PathKind::direct ? "Direct" : "Relay"},
                 {"lost", change->lost},
                 ms_field("relay_ms", change->relay_ms),
                 ms_field("direct_ms", change->direct_ms)});
    announce_media_path(in_, change->to == PathKind::direct, change->lost);
}

}  // namespace

void announce_media_path(const DirectHostInputs& in, bool direct, bool lost) {
    const bool media = in.paths->set_media_path(direct);
    (void)in.send(proto::HostMsg{proto::host_msg::MediaPath{media}});
    in.media_moved(lost);
    if (lost) in.media_lost();
}

asio::awaitable<void> run_direct_host(DirectHostInputs in) {
    HostDirect task(std::move(in), co_await asio::this_coro::executor);
    co_await task.run();
}

}  // namespace tovrick::link
