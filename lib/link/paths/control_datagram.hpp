#pragma once

// Sealed control datagrams: session id (u64 LE), kind byte 1, the sealed CBOR body;
// at most 976 bytes before sealing, 1000 on the wire.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/paths/path_interfaces.hpp"
#include "link/paths/session_paths.hpp"
#include "proto/cbor_codec.hpp"

namespace tovrick::link {

inline constexpr std::size_t kControlDatagramHeader = 9;
inline constexpr std::uint8_t kControlDatagramKind = 1;
inline constexpr std::size_t kControlDatagramPlainMax = 976;

// The session's control datagram sealer with the session id, behind one lock so that
// datagrams get increasing counters in the order they were sealed.
class DatagramSealing {
public:
    DatagramSealing(std::uint64_t session_id, std::unique_ptr<PacketSealer> sealer)
        : session_id_(session_id), sealer_(std::move(sealer)) {}

    // Encodes into one buffer and seals it there; `encode(proto::cbor::Writer&)`.
    template <class Encode>
    Result<Bytes> seal(Encode&& encode) {
        const std::lock_guard lock(mutex_);
        Bytes buffer;
        buffer.reserve(64);
        for (std::size_t i = 0; i < 8; ++i) buffer.push_back(static_cast<std::uint8_t>(session_id_ >> (8 * i)));
        buffer.push_back(kControlDatagramKind);
        proto::cbor::Writer writer(buffer);
        std::forward<Encode>(encode)(writer);
        if (buffer.size() > kControlDatagramPlainMax) return fail("datagram payload too large");
        if (auto sealed = sealer_->seal_in_place(buffer, kControlDatagramHeader); !sealed)
            return std::unexpected(sealed.error());
        return buffer;
    }

private:
    std::mutex mutex_;
    std::uint64_t session_id_;
    std::unique_ptr<PacketSealer> sealer_;
};

void trace_unsealed_datagram(const Error& error);
// Sends one sealed datagram on the direct connection, if any, then on the relay.
void send_on_both_paths(SessionPaths& paths, const SharedBytes& datagram);

// One sealed control datagram with the body's CBOR, or nothing (traced).
template <class Body>
SharedBytes send_sealed_datagram(DatagramSealing& sealing, const Body& body) {
    auto sealed = sealing.seal([&](proto::cbor::Writer& w) { proto::cbor::encode(w, body); });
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

}  // namespace tovrick::link
