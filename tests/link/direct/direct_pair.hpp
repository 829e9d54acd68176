#pragma once

// A host and a controller session on one io_context: real QUIC endpoints on loopback
// (the host's a direct server), their direct-path tasks, and in-process stand-ins for
// what the session gives them: the control channel that carries offers, answers and
// media-path announcements, a relay path with a fixed delay, and the session readers
// that answer probes and hand echoes back. Used by the tests and the benchmark.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "link/direct/direct_controller.hpp"
#include "link/direct/direct_host.hpp"
#include "link/direct/direct_session_feed.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/lanes/task_set.hpp"
#include "link/secure/opener.hpp"
#include "link/secure/sealer.hpp"
#include "proto/datagram.hpp"

namespace tovrick::link::direct_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

inline constexpr std::uint64_t kSessionId = 0x5e55;

inline Key32 key_of(std::uint8_t fill) {
    Key32 key;
    key.bytes.fill(fill);
    return key;
}

inline std::shared_ptr<quic::Endpoint> loopback_endpoint(asio::io_context& io) {
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto ep = quic::Endpoint::create(io.get_executor(), std::make_shared<quic::PunchSocket>(std::move(socket)));
    if (!ep) throw std::runtime_error(ep.error().text());
    return *ep;
}

// The relay path of one side: its datagrams reach the peer's session `delay` later on
// the pair's clock, or not at all while it is cut.
class DelayedRelay final : public PathConnection {
public:
    DelayedRelay(asio::io_context& io, std::shared_ptr<Clock> clock, std::chrono::milliseconds delay)
        : io_(io), clock_(std::move(clock)), delay_(delay) {}

    void deliver_to(LaneSenders peer) { peer_.emplace(std::move(peer)); }
    bool cut = false;

    Result<void> send_datagram(SharedBytes datagram) override {
        if (cut || !peer_) return {};
        asio::co_spawn(io_, deliver(clock_, clock_->now() + delay_, std::move(datagram), *peer_), asio::detached);
        return {};
    }

private:
    static asio::awaitable<void> deliver(std::shared_ptr<Clock> clock, Clock::time_point at,
                                         SharedBytes datagram, LaneSenders peer) {
        co_await clock->sleep_until(at);
        dispatch_datagram(peer, *datagram, false);
    }

    asio::io_context& io_;
    std::shared_ptr<Clock> clock_;
    std::chrono::milliseconds delay_;
    std::optional<LaneSenders> peer_;
};

// One side's session: its lanes, paths and datagram keys.
struct Side {
    Side(asio::io_context& io, std::shared_ptr<quic::Endpoint> ep, std::shared_ptr<Clock> clock,
         std::chrono::milliseconds relay_delay, std::uint8_t send_key, std::uint8_t recv_key)
        : endpoint(std::move(ep)),
          table(std::make_shared<LaneTable>(endpoint->executor())),
          lanes(new_lane_set(table, kSessionId, LaneReads::all())),
          relay(std::make_shared<DelayedRelay>(io, std::move(clock), relay_delay)),
          paths(std::make_shared<SessionPaths>(relay)),
          sealing(std::make_shared<DatagramSealing>(
              kSessionId, std::make_unique<SecureSealer>(std::make_shared<link::Sealer>(key_of(send_key))))),
          opener(std::make_shared<link::Opener>(key_of(recv_key), ReplayMode::Window)) {}

    std::shared_ptr<quic::Endpoint> endpoint;
    std::shared_ptr<LaneTable> table;
    LaneSet lanes;
    std::shared_ptr<DelayedRelay> relay;
    std::shared_ptr<SessionPaths> paths;
    std::shared_ptr<DatagramSealing> sealing;
    SecureOpener opener;
    TaskSet tasks{endpoint->executor()};

    // The installed direct connection, or none.
    std::shared_ptr<quic::Connection> direct() const {
        const auto path = std::dynamic_pointer_cast<QuicPathConnection>(paths->current_direct_path());
        return path ? path->connection() : nullptr;
    }
};

// Where each side's endpoint lives and where the server would see it.
struct PairPlaces {
    // Makes one side's endpoint on `io`; `host` tells which side.
    std::function<std::shared_ptr<quic::Endpoint>(asio::io_context& io, bool host)> endpoint =
        [](asio::io_context& io, bool) { return loopback_endpoint(io); };
    // As the server saw each side; none: its socket's own address.
    std::optional<asio::ip::udp::endpoint> host_observed, controller_observed;
    bool same_machine = true;
};

struct DirectPair {
    explicit DirectPair(std::shared_ptr<Clock> lane_clock, std::chrono::milliseconds relay_delay = 20ms,
                        PairPlaces where = {})
        : places(std::move(where)),
          clock(std::move(lane_clock)),
          host(io, places.endpoint(io, true), clock, relay_delay, 1, 2),
          controller(io, places.endpoint(io, false), clock, relay_delay, 2, 1) {
        host.relay->deliver_to(controller.lanes.senders());
        controller.relay->deliver_to(host.lanes.senders());
        hub = start_direct_endpoint({host.endpoint, host.endpoint->socket(), nullptr});
        if (!hub) throw std::runtime_error("no direct endpoint");
    }

    ~DirectPair() {
        host.tasks.abort_all();
        controller.tasks.abort_all();
        offers->close();
        host.endpoint->close();
        controller.endpoint->close();
        io.restart();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline && io.run_for(20ms) > 0) {
        }
    }

    // Nothing is looked up on the machine: each side offers its observed address only.
    static GatherInputs addresses_of(const quic::Endpoint& own, const quic::Endpoint& server,
                                     const std::optional<asio::ip::udp::endpoint>& observed) {
        GatherInputs in;
        in.observed = observed.value_or(own.local_endpoint());
        in.server = server.local_endpoint();
        in.route = [](const UdpEndpoint&) { return std::optional<IpAddress>{}; };
        in.interfaces = [] { return Result<std::vector<platform::NetInterface>>{}; };
        in.on_caller = true;
        return in;
    }

    DirectHostInputs host_inputs() {
        return DirectHostInputs{
            .session_id = kSessionId,
            .addresses = addresses_of(*host.endpoint, *controller.endpoint, places.host_observed),
            .peer_is_local = places.same_machine,
            .hub = hub,
            .send = [this](const proto::HostMsg& message) -> Result<void> {
                if (refuse_host_messages) return fail("the session queue is closed");
                if (const auto* direct = std::get_if<proto::host_msg::Direct>(&message)) {
                    offers_sent.push_back({direct->offer.round, clock->now()});
                    offers->try_push(direct->offer);
                }
                if (const auto* media = std::get_if<proto::host_msg::MediaPath>(&message)) {
                    announced.push_back(media->direct);
                    controller.paths->set_media_path(media->direct);
                }
                return {};
            },
            .media_lost = [this] { ++media_losses; },
            .paths = host.paths,
            .sealing = host.sealing,
            .lanes = host.lanes.senders(),
            .answers = answers,
            .echoes = echoes,
            .start = start,
            .clock = clock,
        };
    }

    DirectControllerInputs controller_inputs() {
        return DirectControllerInputs{
            .session_id = kSessionId,
            .addresses = addresses_of(*controller.endpoint, *host.endpoint, places.controller_observed),
            .peer_is_local = places.same_machine,
            .endpoint = controller.endpoint,
            .paths = controller.paths,
            .lanes = controller.lanes.senders(),
            .offers = offers,
            .send =
                [this](const proto::ControllerMsg& message) {
                    if (const auto* direct = std::get_if<proto::controller_msg::Direct>(&message)) {
                        answers_sent.push_back(direct->offer);
                        if (!drop_answers) answers->try_push(direct->offer);
                    }
                },
            .clock = clock,
        };
    }

    // The controller's session answers each probe on the path it came over; the host's
    // hands each echo to its direct task with that path.
    asio::awaitable<void> controller_reader() {
        while (auto d = co_await controller.lanes.control_datagrams.receive()) {
            if (d->direct && !answer_direct_probes) continue;
            (void)echo_probe(*d, controller.opener, *controller.sealing, *controller.paths);
        }
    }
    asio::awaitable<void> host_reader() {
        while (auto d = co_await host.lanes.control_datagrams.receive())
            if (const auto echo = probe_echo(*d, host.opener)) echoes->try_push(*echo);
    }

    // Starts both sessions' readers and, unless told otherwise, both direct tasks.
    void start_sessions(bool with_controller = true) {
        host.tasks.spawn(host_reader());
        controller.tasks.spawn(controller_reader());
        host.tasks.spawn(run_direct_host(host_inputs()));
        if (with_controller) controller.tasks.spawn(direct_controller_run(controller_inputs()));
        start->try_push(std::monostate{});
    }

    asio::io_context io;
    PairPlaces places;
    std::shared_ptr<Clock> clock;
    Side host;
    Side controller;
    std::shared_ptr<DirectHub> hub;

    std::shared_ptr<DirectOffers> offers = std::make_shared<DirectOffers>(io.get_executor());
    std::shared_ptr<DirectOffers> answers = std::make_shared<DirectOffers>(io.get_executor());
    std::shared_ptr<ProbeEchoes> echoes = std::make_shared<ProbeEchoes>(io.get_executor());
    std::shared_ptr<SessionStart> start = std::make_shared<SessionStart>(io.get_executor());

    struct SentOffer {
        std::uint32_t round;
        Clock::time_point at;
    };
    std::vector<SentOffer> offers_sent;
    std::vector<proto::DirectOffer> answers_sent;
    std::vector<bool> announced;
    int media_losses = 0;
    bool drop_answers = false;
    bool refuse_host_messages = false;
    bool answer_direct_probes = true;
};

}  // namespace tovrick::link::direct_test
