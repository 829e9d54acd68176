#pragma once

// A controller made of the link library alone: it reaches a host through the relay by
// its control code, pairs with the pairing code and reads the host's first message.

#include "link/session/receive_filter.hpp"
#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {

struct GreetedController {
    std::unique_ptr<RelayPeer> peer;
    std::optional<LaneSet> set;
    LaneSendPtr control_out;  // finishing it is the controller leaving
    proto::HostVerdict verdict;
    proto::HostMsg first;  // the host's first message on the control lane
};

inline awaitable<GreetedController> pair_with_host(RelayWorld& world, std::uint32_t code, std::string pairing_code) {
    GreetedController c;
    ControllerHandshakeInputs inputs{.static_key = test::controller_static, .intro = test::intro_bytes("Alice")};
    inputs.pairing = ControllerPairing{std::move(pairing_code), code};
    auto pending = initiate_handshake(std::move(inputs));
    require(pending.has_value(), "no handshake");
    proto::ServerRequest connect = proto::server_request::Connect{7, code, std::nullopt, pending->init()};
    c.peer = co_await world.join(PeerRoleValue::controller, std::move(connect));
    const auto result = co_await c.peer->next<msg::ConnectResult>();
    require(result.grant.has_value(), "no grant");

    const std::uint64_t id = result.grant->session_id;
    c.set.emplace(new_lane_set(c.peer->table, id, LaneReads::all()));
    c.control_out = co_await lane_of(world, *c.peer->lanes, id, LaneKind::control);
    auto in = co_await c.set->control.receive();
    require(in.has_value(), "no control lane from the host");
    LaneHandshakeStream lanes(*in->stream, *c.control_out, *world.lane_clock);
    auto finished = co_await pending->complete(lanes);
    require(finished.has_value(), "the handshake failed");
    c.verdict = finished->verdict;

    MergedLane control(world, MergeLane{MergeLane::Kind::Control}, opener_of(std::move(finished->keys.control.opener)),
                       std::nullopt, std::move(*in));
    const auto body = co_await control.next_delivered();
    auto first = filter_session_message<proto::HostMsg>(body, FrameClass::Control);
    require(first && *first, "the host's first message didn't decode");
    c.first = std::move(**first);
    co_return c;
}

}  // namespace tovrick::link::e2e
