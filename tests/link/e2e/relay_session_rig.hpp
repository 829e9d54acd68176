#pragma once

// A session between the two peers: registration, connect, the handshake on the control
// lanes, and the merged receiving side of a lane.

#include <functional>

#include "../secure/handshake_harness.hpp"
#include "link/glue/lane_handshake_stream.hpp"
#include "link/glue/lane_path_stream.hpp"
#include "link/glue/lane_stream_writer.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/lanes/open_lane.hpp"
#include "link/media/media_header.hpp"
#include "link/media/media_packets.hpp"
#include "link/session/session_writer.hpp"
#include "relay_peers.hpp"

namespace tovrick::link::e2e {

namespace msg = proto::server_msg;
using proto::PeerRoleValue;

inline void require(bool holds, const char* what) {
    if (!holds) throw std::runtime_error(what);
}

// One end of a session once its handshake is done.
struct End {
    RelayPeer* peer;
    std::uint64_t id;
    std::optional<LaneSet> set;
    LaneSendPtr control_out;
    std::optional<LaneStream> control_in;  // the peer's control lane, just past the handshake
    std::optional<SessionKeys> keys;
};

struct Session {
    std::unique_ptr<RelayPeer> host_peer, controller_peer;
    End host, controller;
    // The server's notices of the session; each carries where the server saw its receiver.
    std::optional<msg::Incoming> incoming;
    std::optional<proto::SessionGrant> grant;
};

inline std::unique_ptr<FrameSealer> sealer_of(Sealer&& sealer) {
    return std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(sealer)));
}
inline std::unique_ptr<SecureOpener> opener_of(Opener&& opener) {
    return std::make_unique<SecureOpener>(std::make_shared<Opener>(std::move(opener)));
}

inline proto::Bytes frame_of(const proto::Bytes& body) {
    proto::Bytes out(4);
    put_le(out.data(), body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Registration, connect with the first handshake message, the session's lanes and the
// rest of the handshake on them, in the pattern the controller's inputs choose.
inline awaitable<Session> open_session(RelayWorld& world, std::optional<std::string> pairing, bool known_key,
                                std::shared_ptr<Clock> controller_clock = {}) {
    Session s;
    proto::ServerRequest registration = proto::server_request::Register{std::nullopt, false, false};
    s.host_peer = co_await world.join(PeerRoleValue::host, std::move(registration));
    const auto registered = co_await s.host_peer->next<msg::Registered>();

    ControllerHandshakeInputs inputs{.static_key = test::controller_static, .intro = test::intro_bytes("Alice")};
    if (known_key) inputs.known_host_key = noise_crypto::x25519_public(test::host_static);
    if (pairing) inputs.pairing = ControllerPairing{*pairing, registered.code};
    auto pending = initiate_handshake(std::move(inputs));
    if (!pending) throw std::runtime_error(pending.error().text());

    proto::ServerRequest connect = proto::server_request::Connect{7, registered.code, std::nullopt, pending->init()};
    s.controller_peer = co_await world.join(PeerRoleValue::controller, std::move(connect), controller_clock);
    const auto result = co_await s.controller_peer->next<msg::ConnectResult>();
    require(result.grant.has_value(), "no grant");
    const auto incoming = co_await s.host_peer->next<msg::Incoming>();
    require(incoming.session_id == result.grant->session_id, "the host was told of another session");
    s.incoming = incoming;
    s.grant = result.grant;

    const std::vector<std::pair<End*, RelayPeer*>> ends = {{&s.host, s.host_peer.get()},
                                                            {&s.controller, s.controller_peer.get()}};
    for (auto [end, peer] : ends) {
        end->peer = peer;
        end->id = incoming.session_id;
        end->set.emplace(new_lane_set(peer->table, end->id, LaneReads::all()));
        auto lane = co_await open_lane(*peer->lanes, *world.lane_clock, end->id, LaneKind::control);
        if (!lane) throw std::runtime_error(lane.error().text());
        end->control_out = std::move(*lane);
    }
    for (auto [end, peer] : ends) {
        end->control_in = co_await end->set->control.receive();
        if (!end->control_in) throw std::runtime_error("no control lane from the peer");
    }

    LaneHandshakeStream host_lanes(*s.host.control_in->stream, *s.host.control_out, *world.lane_clock);
    LaneHandshakeStream controller_lanes(*s.controller.control_in->stream, *s.controller.control_out,
                                         *world.lane_clock);
    test::FakeAdmission admission;
    admission.code = pairing;
    using namespace asio::experimental::awaitable_operators;
    HostHandshakeInputs host_inputs{test::host_static, registered.code, admission};
    auto host_side = respond_handshake(incoming.init, host_lanes, host_inputs);
    auto controller_side = pending->complete(controller_lanes);
    auto [host_result, controller_result] = co_await (std::move(host_side) && std::move(controller_side));
    if (!host_result) throw std::runtime_error("host: " + host_result.error().text());
    if (!controller_result) throw std::runtime_error("controller: " + controller_result.error().error.text());
    require(host_result->intro.name == "Alice", "the host read another introduction");
    require(host_result->keys.safety == controller_result->keys.safety, "the safety codes differ");
    require(admission.completed == (pairing ? 1 : 0), "the pairing was not completed once");
    s.host.keys.emplace(std::move(host_result->keys));
    s.controller.keys.emplace(std::move(controller_result->keys));
    co_return s;
}

// The receiving side of one merged lane fed by the session's lane channel. A task that
// runs the merge on its own holds `merge`, so the merge outlives this lane until it ends.
struct MergedLane {
    std::shared_ptr<PathArrivals> paths;
    std::shared_ptr<PathMerge> merge;

    MergedLane(RelayWorld& world, MergeLane lane, std::unique_ptr<SecureOpener> opener,
               std::optional<ChannelReceiver<LaneStream>> channel, std::optional<LaneStream> first = {},
               MergeOptions options = {})
        : paths(std::make_shared<PathArrivals>(world.strand)) {
        if (first) paths->try_push(path_arrival(std::move(*first)));
        if (channel) world.spawn(feed_merge_paths(std::move(*channel), paths));
        merge = std::make_shared<PathMerge>(world.strand, lane, std::move(opener), paths, std::move(options));
    }

    awaitable<Delivered> next_delivered_item() {
        for (;;) {
            auto item = co_await merge->merge_paths();
            if (!item) throw std::runtime_error(item.error().text());
            if (!*item) throw std::runtime_error("the lane ended");
            if (auto* d = std::get_if<Delivered>(&**item)) co_return std::move(*d);
        }
    }
    awaitable<Bytes> next_delivered() { co_return (co_await next_delivered_item()).plaintext; }
};

// Writes each sealed frame through the guarded write, then finishes.
inline awaitable<void> write_sealed(LaneSendPtr lane, const std::vector<proto::Bytes>& frames) {
    LaneStreamWriter writer(std::move(lane));
    SteadyClock clock;
    for (const auto& frame : frames) {
        auto written = co_await watch_session_writer(writer, frame, clock);
        if (!written) throw std::runtime_error(written.error().text());
    }
    (void)co_await writer.finish();
}

// Writes each body sealed as one frame, then finishes.
inline awaitable<void> send_frames(LaneSendPtr lane, FrameSealer& sealer, const std::vector<proto::Bytes>& bodies) {
    std::vector<proto::Bytes> frames;
    for (const auto& body : bodies) {
        auto sealed = sealer.seal_frame(frame_of(body));
        if (!sealed) throw std::runtime_error(sealed.error().text());
        frames.push_back(std::move(*sealed));
    }
    co_await write_sealed(std::move(lane), frames);
}

inline awaitable<LaneSendPtr> lane_of(RelayWorld& world, LaneConnection& path, std::uint64_t id, LaneKind kind) {
    auto lane = co_await open_lane(path, *world.lane_clock, id, kind);
    if (!lane) throw std::runtime_error(lane.error().text());
    co_return std::move(*lane);
}
inline awaitable<LaneSendPtr> lane_of(RelayWorld& world, End& end, LaneKind kind) {
    return lane_of(world, *end.peer->lanes, end.id, kind);
}

// A video packet whose decoding needs its predecessor unless it is a keyframe.
inline proto::Bytes video_packet(std::uint32_t seq, bool keyframe) {
    MediaHeader h;
    h.flags = keyframe ? kVideoKeyframe : 0;
    h.seq = seq;
    const auto header = h.encode();
    const proto::Bytes payload(3000 + seq, static_cast<std::uint8_t>(seq));
    auto frame = build_length_frame(header, payload);
    return proto::Bytes(frame.begin() + 4, frame.end());
}

inline awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// How long a real-time wait in these tests may take: only a hang runs out of it.
inline constexpr std::chrono::seconds kNoHang{20};

// Real time until `done` holds, `limit` at most; whether it held.
inline awaitable<bool> wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    const std::chrono::milliseconds poll{1};
    while (!done() && std::chrono::steady_clock::now() < give_up) co_await pause(poll);
    co_return done();
}

}  // namespace tovrick::link::e2e
