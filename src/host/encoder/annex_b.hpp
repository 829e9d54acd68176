#pragma once

// Reading Annex B byte streams of H.264 and HEVC: which NAL units a picture holds, and
// putting the stored sequence header in front of a key picture that lacks one.

#include <cstdint>
#include <span>
#include <vector>

#include "proto/quality.hpp"

namespace tovrick::host {

// The NAL unit types of the stream, in order (H.264: 5 bits, HEVC: 6 bits of the header).
std::vector<std::uint8_t> nal_unit_types(proto::Codec codec, std::span<const std::uint8_t> stream);

// Key when the encoder marked a clean point, else: H.264 holds an IDR (5); HEVC one of
// BLA, IDR, CRA (16 to 21); AV1 only by the clean point.
bool is_key_picture(proto::Codec codec, std::span<const std::uint8_t> stream, bool clean_point);

// H.264 SPS (7), HEVC SPS (33).
bool holds_sequence_header(proto::Codec codec, std::span<const std::uint8_t> stream);

// For a key picture of H.264 or HEVC without an SPS, the header goes in front.
void prepend_sequence_header(proto::Codec codec, bool key, std::span<const std::uint8_t> header,
                             std::vector<std::uint8_t>& picture);

}  // namespace tovrick::host
