#pragma once

#include <string_view>

#include "base/trace.hpp"
#include "cbor_codec.hpp"

namespace tovrick::proto {

inline constexpr std::string_view kTransportTraceTarget = "tovrick_link::transport";

// What a session receive side logs when it drops a message from a newer peer.
inline void trace_skipped_session_message(const cbor::UnknownMessage& skipped) {
    trace::debug(kTransportTraceTarget, "skipping a message from a newer peer", {{"variant", skipped.variant}});
}

}  // namespace tovrick::proto
