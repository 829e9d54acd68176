#pragma once

// Sealing and sending the session's control datagrams; the envelope, the bodies and
// their limits are the protocol library's.

#include <cstdint>
#include <memory>
#include <mutex>

#include "link/paths/path_interfaces.hpp"
#include "link/paths/session_paths.hpp"
#include "proto/datagram.hpp"

namespace tovrick::link {

// The session's control datagram sealer with the session id, behind one lock so that
// datagrams get increasing counters in the order they were sealed.
class DatagramSealing {
public:
    DatagramSealing(std::uint64_t session_id, std::unique_ptr<proto::Sealer> sealer)
        : session_id_(session_id), sealer_(std::move(sealer)) {}

    template <class Body>
    Result<Bytes> seal(const Body& body) {
        const std::lock_guard lock(mutex_);
        return proto::build_control_datagram(session_id_, body, *sealer_);
    }

private:
    std::mutex mutex_;
    std::uint64_t session_id_;
    std::unique_ptr<proto::Sealer> sealer_;
};

void trace_unsealed_datagram(const Error& error);
// Sends one sealed datagram on the direct connection, if any, then on the relay.
void send_on_both_paths(SessionPaths& paths, const SharedBytes& datagram);

// One sealed control datagram with the body's CBOR, or nothing (traced).
template <class Body>
SharedBytes send_sealed_datagram(DatagramSealing& sealing, const Body& body) {
    auto sealed = sealing.seal(body);
    if (!sealed) {
        trace_unsealed_datagram(sealed.error());
        return nullptr;
    }
    return std::make_shared<const Bytes>(std::move(*sealed));
}

// Seals one control datagram (a ControllerDatagram on the controller, a HostDatagram
// on the host) and sends it on both paths with one counter.
template <class Body>
void send_control_datagram(DatagramSealing& sealing, SessionPaths& paths, const Body& body) {
    if (const auto datagram = send_sealed_datagram(sealing, body)) send_on_both_paths(paths, datagram);
}

// The host's answer to a ping: a Pong with the ping's time stamp, on both paths.
void send_path_datagram(DatagramSealing& sealing, SessionPaths& paths, std::uint64_t t);

}  // namespace tovrick::link
