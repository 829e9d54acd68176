#pragma once

// A controller made of the link library alone: it reaches a host through the relay by
// its control code, pairs with the pairing code or knows the host's key, and reads the
// host's first message.

#include <variant>

#include "link/session/receive_filter.hpp"
#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {

struct GreetedController {
    std::unique_ptr<RelayPeer> peer;
    std::optional<LaneSet> set;
    LaneSendPtr control_out;  // finishing it is the controller leaving
    proto::HostVerdict verdict;
    std::uint64_t session_id = 0;
    std::optional<proto::SessionGrant> grant;  // carries where the server saw the controller
    std::optional<SessionKeys> keys;    // without the control lane's opener, which `control` holds
    std::optional<MergedLane> control;  // the host's control lane, past its first message
    proto::HostMsg first;               // the host's first message on the control lane
};

// How the controller proves itself: a typed pairing code, the host's key it paired with,
// or nothing but its own key, which the host paired with but whose host key it lost.
struct KnownHost {
    PublicKey key;
};
using HostProof = std::variant<std::monostate, std::string, KnownHost>;

// The next host message on the control lane that is a `T`; the ones before it are skipped.
template <class T>
awaitable<T> next_host_msg(MergedLane& control) {
    while (true) {
        const auto body = co_await control.next_delivered();
        auto message = filter_session_message<proto::HostMsg>(body, FrameClass::Control);
        require(message.has_value(), "a host message didn't decode");
        if (!*message) continue;
        if (auto* wanted = std::get_if<T>(&**message)) co_return std::move(*wanted);
    }
}

// `link_clock` drives the controller's server connection; none: the steady clock.
inline awaitable<GreetedController> connect_to_host(RelayWorld& world, std::uint32_t code, HostProof proof,
                                                    std::vector<std::uint8_t> intro, std::shared_ptr<Clock> link_clock) {
    GreetedController c;
    ControllerHandshakeInputs inputs{.static_key = test::controller_static, .intro = std::move(intro)};
    if (auto* typed = std::get_if<std::string>(&proof)) inputs.pairing = ControllerPairing{std::move(*typed), code};
    if (auto* known = std::get_if<KnownHost>(&proof)) inputs.known_host_key = known->key;
    auto pending = initiate_handshake(std::move(inputs));
    require(pending.has_value(), "no handshake");
    proto::ServerRequest connect = proto::server_request::Connect{7, code, std::nullopt, pending->init()};
    c.peer = co_await world.join(PeerRoleValue::controller, std::move(connect), std::move(link_clock));
    const auto result = co_await c.peer->next<msg::ConnectResult>();
    require(result.grant.has_value(), "no grant");

    c.session_id = result.grant->session_id;
    c.grant = result.grant;
    c.set.emplace(new_lane_set(c.peer->table, c.session_id, LaneReads::all()));
    c.control_out = co_await lane_of(world, *c.peer->lanes, c.session_id, LaneKind::control);
    auto in = co_await c.set->control.receive();
    require(in.has_value(), "no control lane from the host");
    LaneHandshakeStream lanes(*in->stream, *c.control_out, *world.lane_clock);
    auto finished = co_await pending->complete(lanes);
    require(finished.has_value(), "the handshake failed");
    c.verdict = finished->verdict;
    c.keys.emplace(std::move(finished->keys));

    c.control.emplace(world, MergeLane{MergeLane::Kind::Control}, opener_of(std::move(c.keys->control.opener)),
                      std::nullopt, std::move(*in));
    const auto body = co_await c.control->next_delivered();
    auto first = filter_session_message<proto::HostMsg>(body, FrameClass::Control);
    require(first && *first, "the host's first message didn't decode");
    c.first = std::move(**first);
    co_return c;
}

inline awaitable<GreetedController> connect_to_host(RelayWorld& world, std::uint32_t code, HostProof proof,
                                                    std::vector<std::uint8_t> intro) {
    std::shared_ptr<Clock> steady;  // named: g++ 12 mishandles defaulted temporaries here
    co_return co_await connect_to_host(world, code, std::move(proof), std::move(intro), std::move(steady));
}

inline awaitable<GreetedController> pair_with_host(RelayWorld& world, std::uint32_t code, std::string pairing_code) {
    HostProof proof{std::move(pairing_code)};  // named: g++ 12 mishandles temporaries here
    auto intro = test::intro_bytes("Alice");
    co_return co_await connect_to_host(world, code, std::move(proof), std::move(intro));
}

}  // namespace tovrick::link::e2e
