#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace tovrick::link {

// Overwrites the bytes with zeros in a way the optimiser keeps.
void wipe(std::span<std::uint8_t> bytes) noexcept;

// A 32-byte symmetric or private key that is wiped when it goes away.
struct Key32 {
    std::array<std::uint8_t, 32> bytes{};

    Key32() = default;
    explicit Key32(std::span<const std::uint8_t, 32> from) { std::copy(from.begin(), from.end(), bytes.begin()); }
    Key32(const Key32&) = default;
    Key32& operator=(const Key32&) = default;
    ~Key32() { wipe(bytes); }

    std::span<const std::uint8_t, 32> view() const noexcept { return bytes; }
    const std::uint8_t* data() const noexcept { return bytes.data(); }
    std::uint8_t* data() noexcept { return bytes.data(); }
    bool operator==(const Key32&) const = default;
};

}  // namespace tovrick::link
