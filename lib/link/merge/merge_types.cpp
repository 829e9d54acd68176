#include "link/merge/merge_types.hpp"

#include <algorithm>

namespace tovrick::link {

std::string MergeLane::name() const {
    switch (kind) {
        case Kind::Control: return "Control";
        case Kind::Bulk: return "Bulk";
        case Kind::Video: return "Video(" + std::to_string(video_index) + ")";
    }
    return "Unknown";
}

std::uint32_t MergeLane::max_frame_len() const noexcept {
    switch (kind) {
        case Kind::Control: return kControlMergeFrameMax;
        case Kind::Bulk: return kBulkMergeFrameMax;
        case Kind::Video: return kVideoMergeFrameMax;
    }
    return kControlMergeFrameMax;
}

std::size_t MergeLane::channel_capacity() const noexcept {
    return std::clamp<std::size_t>(4194304 / max_frame_len(), 2, 16);
}

std::string ReaderKind::name() const {
    switch (path) {
        case Path::Relay: return "Relay";
        case Path::Direct: return "Direct";
        case Path::Frame:
            return std::string("Frame { direct: ") + (direct ? "true" : "false") + ", reader: " + std::to_string(reader) + " }";
    }
    return "Unknown";
}

}  // namespace tovrick::link
