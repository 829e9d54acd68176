#include "host/encoder/annex_b.hpp"

namespace tovrick::host {
namespace {

bool is_h264(proto::Codec c) { return c == proto::CodecValue::H264; }
bool is_hevc(proto::Codec c) { return c == proto::CodecValue::H265; }

}  // namespace

std::vector<std::uint8_t> nal_unit_types(proto::Codec codec, std::span<const std::uint8_t> s) {
    std::vector<std::uint8_t> types;
    if (!is_h264(codec) && !is_hevc(codec)) return types;
    // Every 00 00 01 starts a unit (a four-byte start code ends in the same three bytes).
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const std::uint8_t header = s[i + 3];
        types.push_back(is_h264(codec) ? header & 0x1F : (header >> 1) & 0x3F);
        i += 2;
    }
    return types;
}

bool is_key_picture(proto::Codec codec, std::span<const std::uint8_t> stream, bool clean_point) {
    if (clean_point) return true;
    for (const std::uint8_t t : nal_unit_types(codec, stream)) {
        if (is_h264(codec) && t == 5) return true;
        if (is_hevc(codec) && t >= 16 && t <= 21) return true;
    }
    return false;
}

bool holds_sequence_header(proto::Codec codec, std::span<const std::uint8_t> stream) {
    const std::uint8_t sps = is_h264(codec) ? 7 : 33;
    for (const std::uint8_t t : nal_unit_types(codec, stream))
        if (t == sps) return true;
    return false;
}

void prepend_sequence_header(proto::Codec codec, bool key, std::span<const std::uint8_t> header,
                             std::vector<std::uint8_t>& picture) {
    if (!key || header.empty() || (!is_h264(codec) && !is_hevc(codec))) return;
    if (holds_sequence_header(codec, picture)) return;
    picture.insert(picture.begin(), header.begin(), header.end());
}

}  // namespace tovrick::host
