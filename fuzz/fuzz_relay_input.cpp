// Relay frames and the server's control records come from the network.
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/relay/relay_frame.hpp"
#include "proto/server_msg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    (void)tovrick::link::decode_relay_frame(input);
    (void)tovrick::proto::cbor::decode<tovrick::proto::ClientHello>(input);
    (void)tovrick::proto::cbor::decode_message<tovrick::proto::ServerRequest>(input);
    return 0;
}
