/*
 * Decodes the same bytes once as a controller message and once as a controller datagram, passing
 * each outcome to check_outcome.
 */
#include "proto/controller_msg.hpp"
#include "proto/datagram.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick;
    const std::span bytes(data, size);
    fuzz::check_outcome<proto::ControllerMsg>(proto::decode_controller_msg(bytes));
    fuzz::check_outcome<proto::ControllerDatagram>(proto::decode_controller_datagram(bytes));
    return 0;
}
