#include "proto/host_msg.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick;
    fuzz::check_outcome<proto::HostMsg>(proto::decode_host_msg(std::span(data, size)));
    return 0;
}
