/*
 * Feeds one input to both the server message decoder and the server hello decoder, and aborts when
 * a decoded value does not re-encode to stable bytes.
 */
#include "proto/server_msg.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick;
    const std::span bytes(data, size);
    const auto outcome = proto::decode_server_msg(bytes);
    if (const auto* message = std::get_if<proto::ServerMsg>(&outcome)) {
        fuzz::check_stable(*message);
        (void)proto::describe(*message);
    }
    if (auto hello = proto::decode_server_hello(bytes)) fuzz::check_stable(*hello);
    return 0;
}
