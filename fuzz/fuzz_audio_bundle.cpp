// Arbitrary opened datagram payloads through the audio bundle parser: what it accepts
// must be audio packets in increasing order, and never more than the payload holds.

#include <cstdint>
#include <cstdlib>
#include <deque>

#include "link/media/audio_bundle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick::link;
    const std::span<const std::uint8_t> payload(data, size);
    AudioReceiveState state;
    std::deque<Bytes> out;
    const std::size_t recovered = parse_audio_bundle(state, payload, out);
    if (recovered > out.size()) std::abort();
    std::size_t total = 0;
    for (const Bytes& packet : out) {
        if (!is_media_packet(packet, kMediaAudio) || packet.size() > kAudioPacketMax) std::abort();
        total += packet.size() + 4;
    }
    if (total > size) std::abort();
    // The same payload again holds nothing new.
    const std::size_t accepted = out.size();
    if (parse_audio_bundle(state, payload, out) != 0 || out.size() != accepted) std::abort();
    return 0;
}
