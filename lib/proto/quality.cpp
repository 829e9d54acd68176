#include "quality.hpp"

#include "value_names.hpp"

namespace tovrick::proto {

std::string json_name(Codec codec) {
    if (auto n = value_name(codec, kCodecNames)) return std::string(*n);
    return std::to_string(codec.wire());
}

}  // namespace tovrick::proto
