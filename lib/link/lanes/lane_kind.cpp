#include "link/lanes/lane_kind.hpp"

#include "proto/lanes.hpp"

namespace tovrick::link {

std::uint8_t lane_stream_kind(LaneKind kind) {
    switch (kind.type) {
        case LaneKind::Type::control: return static_cast<std::uint8_t>(proto::StreamKind::control);
        case LaneKind::Type::bulk: return static_cast<std::uint8_t>(proto::StreamKind::bulk);
        case LaneKind::Type::video: return static_cast<std::uint8_t>(proto::StreamKind::video);
        case LaneKind::Type::file: break;
    }
    return static_cast<std::uint8_t>(proto::StreamKind::files);
}

std::optional<std::uint8_t> lane_number(LaneKind kind) {
    const auto lane = proto::lane_for(lane_stream_kind(kind), kind.video_index);
    if (!lane) return std::nullopt;
    return static_cast<std::uint8_t>(*lane);
}

std::optional<LaneKind> lane_kind_of(std::uint8_t number) {
    if (number == proto::kControlLane) return LaneKind::control();
    if (number == proto::kBulkLane) return LaneKind::bulk();
    if (number == proto::kFilesLane) return LaneKind::file();
    if (number >= proto::kFirstVideoLane && number <= proto::kFirstVideoLane + proto::kMaxVideoIndex)
        return LaneKind::video(static_cast<std::uint8_t>(number - proto::kFirstVideoLane));
    return std::nullopt;
}

std::int32_t lane_priority(LaneKind kind) {
    switch (kind.type) {
        case LaneKind::Type::control: return 10;
        case LaneKind::Type::bulk:
        case LaneKind::Type::video: return 1;
        case LaneKind::Type::file: break;
    }
    return 0;
}

Result<std::array<std::uint8_t, LaneHeader::kSize>> LaneHeader::encode() const {
    const auto number = lane_number(kind);
    if (!number) return std::unexpected(Error::bug("no such video stream"));
    std::array<std::uint8_t, kSize> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(session_id >> (8 * i));
    out[8] = *number;
    return out;
}

std::optional<LaneHeader> LaneHeader::decode(std::span<const std::uint8_t, kSize> bytes) {
    const auto kind = lane_kind_of(bytes[8]);
    if (!kind) return std::nullopt;
    return LaneHeader{leading_session_id(bytes), *kind};
}

std::uint64_t leading_session_id(std::span<const std::uint8_t> bytes) {
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < 8; ++i) id |= std::uint64_t{bytes[i]} << (8 * i);
    return id;
}

}  // namespace tovrick::link
