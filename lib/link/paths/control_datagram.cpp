#include "link/paths/control_datagram.hpp"

#include "base/trace.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view kTarget = "tovrick_link::paths";

}  // namespace

void trace_unsealed_datagram(const Error& error) {
    trace::debug(kTarget, "can't seal a control datagram: " + error.text());
}

void send_on_both_paths(SessionPaths& paths, const SharedBytes& datagram) {
    if (const auto direct = paths.current_direct_path()) (void)direct->send_datagram(datagram);
    if (auto sent = paths.server()->send_datagram(datagram); !sent)
        trace::debug(kTarget, "dropped a control datagram: " + sent.error().text());
}

void send_path_datagram(DatagramSealing& sealing, SessionPaths& paths, std::uint64_t t) {
    send_control_datagram(sealing, paths, proto::HostDatagram{proto::host_datagram::Pong{t}});
}

}  // namespace tovrick::link
