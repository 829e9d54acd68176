// Media packets as a peer may send them, through the accessors the receivers use.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/media/media_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick::link;
    const std::span<const std::uint8_t> packet(data, size);
    for (const std::uint8_t kind : {kMediaVideo, kMediaAudio, kMediaCursor}) {
        if (!is_media_packet(packet, kind)) continue;
        (void)media_seq(packet);
        (void)media_capture_us(packet);
        (void)media_reference(packet);
    }
    return 0;
}
