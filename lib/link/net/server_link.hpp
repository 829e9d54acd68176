#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/direct/direct_hub.hpp"
#include "link/quic/endpoint.hpp"
#include "link/net/link_connection.hpp"

namespace tovrick::link {

// A standing control connection to the server, the caller's from then on.
struct ServerLink {
    LinkConnection connection;
    // The control stream: over QUIC a bidirectional stream this side opened, over the
    // relay its first stream.
    LinkSendStream send;
    LinkRecvStream recv;
    // The QUIC side the direct path reuses; both empty over the relay.
    std::shared_ptr<quic::Endpoint> endpoint;
    std::shared_ptr<quic::PunchSocket> punch;
    // Items 1 and 3 of the server's hello.
    std::optional<std::uint64_t> hello_value_a;
    std::uint64_t hello_value_b = 0;
    std::uint16_t version = 0;
    // The server text that was connected: the configured server, or the fallback.
    std::string server;

    bool relay() const { return !connection.is_quic(); }
    // What the host's direct endpoint is made from.
    DirectEndpointSource direct_source() const;
    // Ends the connection with an application close; over QUIC its endpoint (and with it
    // the direct path on that socket) goes too.
    void close(std::uint32_t code, std::string reason);
};

}  // namespace tovrick::link
