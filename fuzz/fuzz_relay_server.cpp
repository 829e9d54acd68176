// A host and a controller speak to a real relay server over in-memory WebSockets. The
// input is their script, so the server's control-frame reader, its request handling
// and its lane-header and datagram routing all meet outside bytes.
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

#include "memory_transport.hpp"
#include "proto/framing.hpp"
#include "relay/relay_server.hpp"

namespace {

namespace asio = boost::asio;
using namespace tovrick;
using link::testing::LaneSink;
using link::testing::LaneSource;
using link::testing::MessageLane;

// Declared before the server, the io_context is destroyed after it, since members go in reverse
// order.
struct World {
    asio::io_context io;
    std::shared_ptr<link::Clock> clock = std::make_shared<link::SteadyClock>();
    std::shared_ptr<relay::RelayServer> server;

    World() {
        auto identity = link::make_self_signed_identity("tovrick");
        relay::ServerLimits limits;
        // Every input comes from one address: only the per-connection limits stay tight.
        limits.connect_per_address = {1e9, 1e9};
        limits.register_per_address = {1e9, 1e9};
        limits.max_connections_per_address = 1'000'000;
        // Port 0 lets the system pick a free port. The parties do not connect to it; they are
        // handed to serve() directly.
        server = *relay::RelayServer::start(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, *identity, {},
                                            limits, clock);
    }
};

// One party's in-memory WebSocket, the server's side of it served like any other.
struct Party {
    // Both queues are named from the server's point of view: relay reads to_server and writes
    // from_server. The party's own end has no connection object, so its frames are encoded by hand
    // and its replies are picked out by Heard.
    std::shared_ptr<MessageLane> to_server;
    std::shared_ptr<MessageLane> from_server;
    std::shared_ptr<link::RelayConnection> relay;

    Party(World& w, std::uint16_t port)
        : to_server(std::make_shared<MessageLane>(w.io.get_executor())),
          from_server(std::make_shared<MessageLane>(w.io.get_executor())) {
        relay = link::RelayConnection::start(asio::make_strand(w.io), w.clock, "fuzz",
                                             std::make_unique<LaneSource>(to_server),
                                             std::make_unique<LaneSink>(from_server));
        w.server->serve(std::make_shared<link::LinkConnection>(relay), {asio::ip::make_address("127.0.0.1"), port});
    }
    // The result of try_push is dropped, so a frame the queue refuses is lost and the script goes
    // on.
    void send(link::Bytes frame) {
        link::WsMessage m{link::WsMessage::Kind::binary, std::move(frame)};
        (void)to_server->queue.try_push(m);
    }
};

// Puts a low-byte-first length before the body, so a 5-byte body starts with 05 and then zeros.
// The prefix always matches the body, which lets arbitrary bytes get past the framing to the
// request decoder.
link::Bytes control_frame(std::span<const std::uint8_t> body) {
    link::Bytes framed;
    for (std::size_t i = 0; i < proto::kFrameHeaderSize; ++i) framed.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
    framed.insert(framed.end(), body.begin(), body.end());
    return link::encode_first_data(framed);
}

// What the server said to a party so far, read for the code and session it granted.
struct Heard {
    // Control bytes not yet parsed; a frame cut off at the end waits here for the next drain.
    link::Bytes stream;
    std::optional<std::uint32_t> code;
    std::optional<std::uint64_t> session;

    // Works in two stages: first empties the queue, keeping only the payload of FirstData frames,
    // then cuts complete length-prefixed messages off the front. A later code or session replaces
    // an earlier one.
    void drain(Party& p) {
        while (auto m = p.from_server->queue.try_pop()) {
            const auto frame = link::decode_relay_frame(m->data);
            if (const auto* d = frame ? std::get_if<link::frame::FirstData>(&*frame) : nullptr)
                stream.insert(stream.end(), d->data.begin(), d->data.end());
        }
        while (stream.size() >= 4) {
            // The length is little-endian: 05 01 00 00 gives 5 + 256 = 261, and the message is
            // taken once 265 bytes are there.
            const std::size_t n = stream[0] | stream[1] << 8 | stream[2] << 16 | static_cast<std::size_t>(stream[3]) << 24;
            if (stream.size() < 4 + n) break;
            const auto outcome = proto::decode_server_msg(std::span(stream).subspan(4, n));
            if (const auto* msg = std::get_if<proto::ServerMsg>(&outcome)) {
                if (const auto* r = std::get_if<proto::server_msg::Registered>(msg)) code = r->code;
                // A ConnectResult without a grant leaves the earlier session in place.
                if (const auto* c = std::get_if<proto::server_msg::ConnectResult>(msg); c && c->grant)
                    session = c->grant->session_id;
            }
            stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(4 + n));
        }
    }
};

// Nine bytes: the session id, low byte first, then the lane. Session 0x0102 gives 02 01, six zeros
// and the lane.
link::Bytes lane_header(std::uint64_t session, std::uint8_t lane) {
    link::Bytes h;
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<std::uint8_t>(session >> (8 * i)));
    h.push_back(lane);
    return h;
}

// The hello and the optional request share one FirstData payload, hello first; a null request
// sends the hello alone.
link::Bytes hello_and(proto::PeerRoleValue role, const proto::ServerRequest* request) {
    link::Bytes out;
    proto::append_message_frame(out, proto::make_client_hello(role, "fuzz", "Linux"));
    if (request) proto::append_message_frame(out, *request);
    return link::encode_first_data(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One server lives through all inputs of the process, so its state carries over, while the
    // parties are new for each input.
    static World world;
    std::span<const std::uint8_t> in(data, size);
    Party host(world, 1000);
    Party controller(world, 2000);
    const proto::ServerRequest reg = proto::server_request::Register{std::nullopt, true, false};
    host.send(hello_and(proto::PeerRoleValue::host, &reg));
    controller.send(hello_and(proto::PeerRoleValue::controller, nullptr));
    // Lets the server work on the hellos and the registration before the first step. No poll here
    // is preceded by restart(), so the io_context must keep work pending; once stopped, it would
    // return at once.
    world.io.poll();

    Heard from_host;
    Heard from_controller;
    // Each step: a byte choosing the party and the kind, a length byte, then that many bytes.
    while (in.size() >= 2) {
        Party& who = in[0] & 1 ? controller : host;
        // Bit 0 picks the party and the next two bits the kind: 0x05 is the controller with kind
        // 2.
        const int kind = (in[0] >> 1) % 4;
        // A length beyond the input is cut to what remains; the loop condition keeps the
        // subtraction from wrapping.
        const std::size_t n = std::min<std::size_t>(in[1], in.size() - 2);
        const auto body = in.subspan(2, n);
        in = in.subspan(2 + n);
        if (kind == 0) who.send(link::Bytes(body.begin(), body.end()));  // any relay frame
        if (kind == 1) who.send(control_frame(body));                     // a request body
        // Drained before kinds 2 and 3, so they can use a code or session granted during an
        // earlier poll.
        from_host.drain(host);
        from_controller.drain(controller);
        if (kind == 2) {
            // A lane stream and a datagram of the granted session, or of none.
            const std::uint32_t id = body.empty() ? 1 : body[0];
            // The first body byte serves as both stream id and lane: 0x0A gives stream 10 and lane
            // 2. The session is the one the controller heard, even when the host sends; before a
            // grant it is 0.
            auto bytes = lane_header(from_controller.session.value_or(0), body.empty() ? 0 : body[0] % 8);
            bytes.insert(bytes.end(), body.begin(), body.end());
            who.send(link::encode_open(id));
            who.send(link::encode_data(id, bytes));
            who.send(link::encode_datagram(bytes));
        }
        // Skipped until the host has heard its code. The connect goes out from the controller
        // whichever party the step chose.
        if (kind == 3 && from_host.code) {
            link::Bytes connect;
            const proto::ServerRequest request =
                proto::server_request::Connect{1, *from_host.code, std::nullopt, link::Bytes(body.begin(), body.end())};
            proto::append_message_frame(connect, request);
            controller.send(link::encode_first_data(connect));
        }
        world.io.poll();
    }
    // Both ends are closed and polled once more before the parties go out of scope, because the
    // io_context outlives them and would carry ready handlers into the next input.
    host.relay->close_relay({std::nullopt, "fuzz over"});
    controller.relay->close_relay({std::nullopt, "fuzz over"});
    host.to_server->queue.close();
    controller.to_server->queue.close();
    world.io.poll();
    return 0;
}
