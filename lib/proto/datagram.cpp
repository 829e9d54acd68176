#include "datagram.hpp"

namespace tovrick::proto {

namespace {

template <class Datagram>
std::optional<Datagram> receive(std::span<const std::uint8_t> datagram, Opener& opener) {
    if (datagram.size() < kDatagramHeaderSize || datagram.size() > kControlDatagramMax ||
        datagram[8] != kControlDatagramKind)
        return std::nullopt;
    const auto body = opener.open_sealed(datagram.subspan(kDatagramHeaderSize));
    if (!body) return std::nullopt;
    auto outcome = cbor::decode_message<Datagram>(*body);
    if (auto* d = std::get_if<Datagram>(&outcome)) return std::move(*d);
    return std::nullopt;
}

}  // namespace

Result<Bytes> encode_controller_datagram(std::uint64_t session_id, const ControllerDatagram& datagram) {
    return encode_control_datagram(session_id, datagram);
}

Result<Bytes> encode_host_datagram(std::uint64_t session_id, const HostDatagram& datagram) {
    return encode_control_datagram(session_id, datagram);
}

Result<Bytes> build_controller_datagram(std::uint64_t session_id, const ControllerDatagram& datagram, Sealer& sealer) {
    return build_control_datagram(session_id, datagram, sealer);
}

Result<Bytes> build_host_datagram(std::uint64_t session_id, const HostDatagram& datagram, Sealer& sealer) {
    return build_control_datagram(session_id, datagram, sealer);
}

cbor::Outcome<ControllerDatagram> decode_controller_datagram(std::span<const std::uint8_t> body) {
    return cbor::decode_message<ControllerDatagram>(body);
}

cbor::Outcome<HostDatagram> decode_host_datagram(std::span<const std::uint8_t> body) {
    return cbor::decode_message<HostDatagram>(body);
}

std::optional<ControllerDatagram> receive_controller_datagram(std::span<const std::uint8_t> datagram, Opener& opener) {
    return receive<ControllerDatagram>(datagram, opener);
}

std::optional<HostDatagram> receive_host_datagram(std::span<const std::uint8_t> datagram, Opener& opener) {
    return receive<HostDatagram>(datagram, opener);
}

}  // namespace tovrick::proto
