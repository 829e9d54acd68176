#pragma once

#include <functional>
#include <string>

#include "proto/cbor_writer.hpp"
#include "proto/framing.hpp"
#include "relay/server_codec.hpp"

// Control stream frames as a peer writes them, built item by item so that the server's
// decoder is checked against bytes it did not produce itself.
namespace tovrick::relay::testing {

using proto::cbor::Writer;

inline Bytes framed(const std::function<void(Writer&)>& body) {
    Bytes out;
    proto::append_frame(out, body);
    return out;
}

inline Bytes hello(int role, const std::string& name) {
    return framed([&](Writer& w) {
        w.array(7);
        w.u64(10);
        w.u64(static_cast<std::uint64_t>(role));
        w.text(name);
        w.text("Linux");
        w.u64(10);
        w.u64(10);
        w.u64(1);
    });
}

// Without `previous` the host asks for a fresh code.
inline Bytes register_request(const std::optional<std::pair<std::uint32_t, Secret>>& previous = std::nullopt) {
    return framed([&](Writer& w) {
        w.array(2);
        w.u64(1);
        w.array(3);
        if (previous) {
            w.array(2);
            w.u64(previous->first);
            w.bytes(previous->second);
        } else {
            w.null();
        }
        w.boolean(false);
        w.boolean(false);
    });
}

inline Bytes connect_request(std::uint32_t req_id, std::uint32_t code, const Bytes& init) {
    return framed([&](Writer& w) {
        w.array(2);
        w.u64(2);
        w.array(4);
        w.u64(req_id);
        w.u64(code);
        w.null();
        w.bytes(init);
    });
}

inline Bytes lane_header(std::uint64_t session_id, std::uint8_t lane) {
    Bytes h(9);
    for (int i = 0; i < 8; ++i) h[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(session_id >> (8 * i));
    h[8] = lane;
    return h;
}

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace tovrick::relay::testing
