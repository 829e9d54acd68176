#include "link/lanes/lane_kind.hpp"

namespace tovrick::link {

Result<std::array<std::uint8_t, LaneHeader::kSize>> LaneHeader::encode() const {
    if (!proto::is_lane(kind)) return std::unexpected(Error::bug("no such video stream"));
    std::array<std::uint8_t, kSize> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(session_id >> (8 * i));
    out[8] = proto::lane_number(kind);
    return out;
}

std::optional<LaneHeader> LaneHeader::decode(std::span<const std::uint8_t, kSize> bytes) {
    const auto kind = proto::lane_kind_of(bytes[8]);
    if (!kind) return std::nullopt;
    return LaneHeader{leading_session_id(bytes), *kind};
}

std::uint64_t leading_session_id(std::span<const std::uint8_t> bytes) {
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < 8; ++i) id |= std::uint64_t{bytes[i]} << (8 * i);
    return id;
}

}  // namespace tovrick::link
