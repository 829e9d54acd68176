#include "link/direct/direct_session_feed.hpp"

#include <type_traits>
#include <variant>

#include "link/direct/direct_addresses.hpp"

namespace tovrick::link {

bool feed_host_direct(const proto::HostMsg& message, DirectOffers& offers, SessionPaths& paths) {
    if (const auto* direct = std::get_if<proto::host_msg::Direct>(&message)) {
        offers.try_push(direct->offer);
        return true;
    }
    if (const auto* media = std::get_if<proto::host_msg::MediaPath>(&message)) {
        paths.set_media_path(media->direct);
        return true;
    }
    return false;
}

bool feed_controller_direct(const proto::ControllerMsg& message, DirectOffers& answers) {
    const auto* direct = std::get_if<proto::controller_msg::Direct>(&message);
    if (!direct) return false;
    answers.try_push(direct->offer);
    return true;
}

bool echo_probe(const ControlDatagram& datagram, proto::Opener& opener, DatagramSealing& sealing,
                const SessionPaths& paths) {
    const auto body = proto::receive_host_datagram(datagram.datagram, opener);
    const auto* probe = body ? std::get_if<proto::host_datagram::Probe>(&*body) : nullptr;
    if (!probe) return false;
    send_probe_echo(probe->t, datagram.direct, sealing, paths);
    return true;
}

void send_probe_echo(std::uint64_t t, bool direct, DatagramSealing& sealing, const SessionPaths& paths) {
    const auto echo = send_sealed_datagram(sealing, proto::ControllerDatagram{proto::controller_datagram::Echo{t}});
    if (!echo) return;
    if (!direct) {
        (void)paths.server()->send_datagram(echo);
    } else if (const auto path = paths.current_direct_path()) {
        (void)path->send_datagram(echo);
    }
}

std::optional<ProbeEcho> probe_echo(const ControlDatagram& datagram, proto::Opener& opener) {
    const auto body = proto::receive_controller_datagram(datagram.datagram, opener);
    const auto* echo = body ? std::get_if<proto::controller_datagram::Echo>(&*body) : nullptr;
    if (!echo) return std::nullopt;
    return ProbeEcho{datagram.direct ? PathKind::direct : PathKind::relay, echo->t};
}

bool observed_on_loopback(const proto::SocketAddr& observed) {
    return unmap(endpoint_of(observed)).address().is_loopback();
}

bool peer_on_loopback(const proto::IpAddr& peer) {
    const IpAddress address = std::visit(
        [](const auto& ip) -> IpAddress {
            if constexpr (std::is_same_v<std::decay_t<decltype(ip)>, proto::Ipv4Addr>)
                return boost::asio::ip::make_address_v4(ip.octets);
            else
                return boost::asio::ip::make_address_v6(ip.octets);
        },
        peer);
    return unmap(address).is_loopback();
}

}  // namespace tovrick::link
