// Arbitrary bytes as what a controller may send a host: the first handshake record,
// the first Noise message of each pattern and a SPAKE2 message.
#include <cstdint>
#include <span>

#include "link/secure/handshake_records.hpp"
#include "link/secure/noise_handshake.hpp"
#include "link/secure/spake2.hpp"

using namespace tovrick::link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    (void)tovrick::proto::cbor::decode<HandshakeInit>(input);
    (void)tovrick::proto::cbor::decode<HandshakeFinish>(input);

    Key32 key;
    key.bytes.fill(5);
    for (std::uint32_t pattern = 0; pattern <= 2; ++pattern) {
        NoiseSetup setup;
        setup.params = *select_noise_params(pattern);
        setup.local_static = key;
        setup.psk = key;
        auto responder = NoiseHandshake::create(std::move(setup));
        if (responder) (void)responder->read_message(input);
    }

    static const std::uint8_t seed[64] = {1};
    const auto host = Spake2::start(Spake2::Side::B, input.first(std::min<std::size_t>(size, 8)), {}, {},
                                    std::span<const std::uint8_t, 64>(seed, 64));
    (void)host.finish(input);
    return 0;
}
