/*
 * Puts the displays into index order and turns them into the protocol's list; display_infos
 * doesn't sort, so the order must be settled before.
 */
#include "host/capture/display_output.hpp"

#include <algorithm>

namespace tovrick::host {

void sort_display_outputs(std::vector<DisplayOutput>& outputs) {
    std::ranges::stable_sort(outputs, [](const DisplayOutput& a, const DisplayOutput& b) {
        if (a.primary != b.primary) return a.primary;
        if (a.x != b.x) return a.x < b.x;
        return a.y < b.y;
    });
}

std::vector<proto::DisplayInfo> display_infos(std::span<const DisplayOutput> outputs) {
    std::vector<proto::DisplayInfo> infos;
    // An index is one byte: 256 outputs use 0 to 255, and a 257th would wrap to 0.
    const std::size_t count = std::min<std::size_t>(outputs.size(), 256);
    infos.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const DisplayOutput& o = outputs[i];
        infos.push_back({static_cast<std::uint8_t>(i), o.name, o.x, o.y, o.width, o.height, o.primary});
    }
    return infos;
}

}  // namespace tovrick::host
