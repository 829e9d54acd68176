#include "link/controller/session_start.hpp"

#include <boost/asio/this_coro.hpp>

#include "link/controller/controller_engine.hpp"
#include "link/direct/direct_controller.hpp"
#include "link/direct/direct_session_feed.hpp"
#include "link/glue/lane_stream_writer.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/glue/relay_lane_connection.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/host/session/path_state.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;

template <class Key>
std::unique_ptr<SecureSealer> sealer_of(Key& keys) {
    return std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(keys.sealer)));
}
template <class Key>
std::unique_ptr<SecureOpener> opener_of(Key& keys) {
    return std::make_unique<SecureOpener>(std::make_shared<Opener>(std::move(keys.opener)));
}

std::shared_ptr<PathConnection> server_datagrams(const ServerLink& link) {
    if (link.relay()) return std::make_shared<RelayPathConnection>(link.connection.relay());
    return std::make_shared<QuicPathConnection>(link.connection.quic());
}

// Over a QUIC server connection the session tries a direct path from the endpoint's
// socket; its offers come from the reader and its answers go on the command queue.
std::optional<asio::awaitable<void>> direct_task(EngineState& engine, ConnectedSession& s, const LaneSet& lanes,
                                                 ReaderContext& r) {
    if (!s.server || s.server->relay() || !s.server->endpoint || !r.paths) return std::nullopt;
    r.direct_offers = std::make_shared<DirectOffers>(engine.executor());
    GatherInputs addresses;
    addresses.observed = endpoint_of(s.grant.observed);
    addresses.server = s.server->connection.quic()->remote_address();
    return direct_controller_run(DirectControllerInputs{
        .session_id = s.grant.session_id,
        .addresses = std::move(addresses),
        .peer_is_local = observed_on_loopback(s.grant.observed),
        .endpoint = s.server->endpoint,
        .paths = r.paths,
        .lanes = lanes.senders(),
        .offers = r.direct_offers,
        .send =
            [commands = std::weak_ptr(s.handle.commands)](const proto::ControllerMsg& message) {
                if (const auto queue = commands.lock()) (void)push_command(*queue, message);
            },
        .clock = engine.clock(),
    });
}

// What the session holds until it is gone: the registration and the merges' feeds,
// the feeds going first.
struct SessionHold {
    SessionHold(LaneSet set, const asio::any_io_executor& executor) : lanes(std::move(set)), feeds(executor) {}
    LaneSet lanes;
    std::shared_ptr<ServerLink> server;
    std::shared_ptr<LaneConnection> relay_lanes;
    TaskSet feeds;
};

Result<SessionInputs> session_inputs(EngineState& engine, std::weak_ptr<EngineState> weak, ConnectedSession& s,
                                     const asio::any_io_executor& ex) {
    auto hold = std::make_shared<SessionHold>(std::move(s.lanes), ex);
    hold->server = s.server;
    hold->relay_lanes = s.relay_lanes;
    LaneSet& lanes = hold->lanes;
    SessionKeys& keys = s.keys;

    SessionInputs in;
    ReaderContext& r = in.reader;
    r.sid = s.sid;
    r.console = s.console;
    r.handle = s.handle;
    r.stats = std::make_shared<SharedStats>(engine.clock()->now());
    r.clipboard = s.local_clipboard;
    if (s.server) {
        r.paths = std::make_shared<SessionPaths>(server_datagrams(*s.server));
        r.sealing = std::make_shared<DatagramSealing>(s.grant.session_id, sealer_of(keys.control_datagram));
    }
    r.control_key = opener_of(keys.control_datagram);
    r.audio_key = opener_of(keys.audio);
    r.clock = engine.clock();
    r.micros = [weak] {
        const auto e = weak.lock();
        return e ? e->micros() : std::uint64_t{0};
    };

    auto control = new_path_state(ex, engine.clock(), MergeLane{MergeLane::Kind::Control}, opener_of(keys.control),
                                  std::move(lanes.control), std::move(s.host_control), hold->feeds);
    if (!control) return std::unexpected(std::move(control.error()));
    auto bulk = new_path_state(ex, engine.clock(), MergeLane{MergeLane::Kind::Bulk}, opener_of(keys.bulk), std::move(lanes.bulk),
                               std::nullopt, hold->feeds);
    if (!bulk) return std::unexpected(std::move(bulk.error()));
    std::vector<std::shared_ptr<PathMerge>> videos;
    for (std::uint8_t i = 0; i < kVideoStreams; ++i) {
        auto video = new_path_state(ex, engine.clock(), MergeLane{MergeLane::Kind::Video, i}, opener_of(keys.video[i]),
                                    std::move(lanes.video[i]), std::nullopt, hold->feeds);
        if (!video) return std::unexpected(std::move(video.error()));
        in.report_counts[i] = (*video)->counts();
        videos.push_back(std::move(*video));
    }
    in.sources.control = std::move(*control);
    in.sources.bulk = std::move(*bulk);
    in.sources.receivers = videos.size();
    in.sources.from_host = spawn_receivers(ex, std::move(videos), r.stats, hold->feeds);
    in.sources.control_datagrams = std::make_shared<ChannelReceiver<ControlDatagram>>(std::move(lanes.control_datagrams));
    in.sources.audio_datagrams = std::make_shared<ChannelReceiver<Datagram>>(std::move(lanes.audio_datagrams));

    in.control = {std::make_unique<LaneStreamWriter>(std::move(s.control)), sealer_of(keys.control)};
    in.bulk = {std::make_unique<LaneStreamWriter>(std::move(s.bulk)), sealer_of(keys.bulk)};
    in.direct_task = direct_task(engine, s, lanes, r);
    in.session_id = s.grant.session_id;
    in.audio_sealer = sealer_of(keys.audio);
    in.writer_clock = engine.clock();
    in.remove_from_engine = [weak, sid = s.sid, commands = s.handle.commands] {
        const auto e = weak.lock();
        if (!e) return;
        std::optional<SessionHandle> removed;
        e->with_sessions([&](auto& table) {
            const SessionHandle* entry = find_session(table, sid);
            if (entry && entry->commands == commands) removed = remove_session(table, sid);
        });
    };
    in.keep = std::move(hold);
    return in;
}

}  // namespace

asio::awaitable<void> run_connected_session(std::weak_ptr<EngineState> weak, ConnectedSession session) {
    const auto executor = co_await asio::this_coro::executor;
    auto engine = weak.lock();
    if (!engine) co_return;
    auto inputs = session_inputs(*engine, weak, session, executor);
    engine.reset();
    if (!inputs) {
        session.console.send_event(event::Closed{to_controller_error(inputs.error()), true});
        co_return;
    }
    co_await run_session(std::move(*inputs));
}

}  // namespace tovrick::link
