#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tovrick::proto {

// The name under which the web interface shows a known open-enum value; nullopt for
// a number from a newer peer, which is shown as the number itself.
template <class E, std::size_t K>
    requires(E::known_count == K)
constexpr std::optional<std::string_view> value_name(E value, const std::array<std::string_view, K>& names) {
    if (value.is_other()) return std::nullopt;
    return names[value.wire()];
}

}  // namespace tovrick::proto
