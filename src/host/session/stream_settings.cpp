#include "host/session/stream_settings.hpp"

#include <algorithm>

namespace tovrick::host {

std::uint16_t combined_max_short(std::uint16_t a, std::uint16_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

proto::QualitySettings stream_settings(const proto::QualitySettings& session, const proto::StreamView& view,
                                       bool force_cursor) {
    proto::QualitySettings settings = session;
    settings.max_short = combined_max_short(session.max_short, view.max_short);
    if (force_cursor) settings.draw_cursor = true;
    return settings;
}

}  // namespace tovrick::host
