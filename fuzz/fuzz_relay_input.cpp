// Relay frames and the server's control records come from the network.
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/relay/relay_frame.hpp"
#include "relay/server_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    (void)tovrick::link::decode_relay_frame(input);
    (void)tovrick::relay::decode_hello(input);
    (void)tovrick::relay::decode_request(input);
    return 0;
}
