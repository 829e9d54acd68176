#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/host/local_disconnect.hpp"
#include "link/host/session/session_link.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/secure/key_schedule.hpp"
#include "proto/handshake.hpp"

namespace tovrick::link {

// How an admitted controller got in: it paired in this handshake, or its key was paired.
enum class Admission : std::uint8_t { Paired, Known };
std::string_view debug_name(Admission admission);

inline constexpr std::size_t kMaxControllerName = 160;  // characters
inline constexpr std::size_t kMaxControllerOs = 64;

// A controller past the handshake and the verdict, with the lanes of its session.
struct AdmittedSession {
    std::uint64_t session_id = 0;
    proto::ControllerIntro intro;  // clamped: name, os, quality and views within bounds
    Admission admission = Admission::Known;
    SessionKeys keys;  // the controller's static key and the safety code among them
    LaneSet lanes;     // the session's registration; released, it unregisters
    SessionLink link;  // what runs beside the driver
    // The local user's end request; a value published after `local_seen` ends the session.
    std::shared_ptr<LocalDisconnect> local;
    std::uint64_t local_seen = 0;
    std::string peer_ip;  // the controller's address as the server announced it
};

// The introduction within the host's bounds: name and os cut to their length in
// characters, the quality clamped, at most four views.
proto::ControllerIntro clamp_intro(proto::ControllerIntro intro);

}  // namespace tovrick::link
