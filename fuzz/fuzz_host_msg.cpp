/*
 * Runs one input through both host decoders, message and datagram, and hands each outcome to
 * check_outcome.
 */
#include "proto/datagram.hpp"
#include "proto/host_msg.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick;
    const std::span bytes(data, size);
    fuzz::check_outcome<proto::HostMsg>(proto::decode_host_msg(bytes));
    fuzz::check_outcome<proto::HostDatagram>(proto::decode_host_datagram(bytes));
    return 0;
}
