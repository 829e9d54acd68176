#include "quality.hpp"

#include "value_names.hpp"

namespace tovrick::proto {

std::string json_name(Codec codec) {
    static constexpr std::array<std::string_view, 3> names{"h264", "h265", "av1"};
    if (auto n = value_name(codec, names)) return std::string(*n);
    return std::to_string(codec.wire());
}

}  // namespace tovrick::proto
