/*
 * Tries the input from its first byte against five handshake decoders in turn. A decoder that
 * rejects it is passed over, and a value that decodes goes to check_stable.
 */
#include "proto/handshake.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick;
    const std::span bytes(data, size);
    if (auto v = proto::decode_handshake_init(bytes)) fuzz::check_stable(*v);
    if (auto v = proto::decode_handshake_reply(bytes)) fuzz::check_stable(*v);
    if (auto v = proto::decode_handshake_finish(bytes)) fuzz::check_stable(*v);
    if (auto v = proto::decode_controller_intro(bytes)) fuzz::check_stable(*v);
    if (auto v = proto::decode_host_verdict(bytes)) fuzz::check_stable(*v);
    return 0;
}
