#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The pairing data as it is saved and shown: plain values, no lock.
namespace tovrick::link {

// At most this many paired controllers are kept: the newest ones.
inline constexpr std::size_t max_paired_controllers = 64;
// Names are cut to this many characters.
inline constexpr std::size_t max_paired_name = 64;

struct PairedController {
    std::string key;         // the controller's public key, 64 lower-case hex digits
    std::string name;        // at most 64 characters
    std::int64_t since = 0;  // milliseconds since 1970 UTC; 0 when unknown
    bool operator==(const PairedController&) const = default;
};

// What the pairing state hands to its persistence callback.
struct PairingSnapshot {
    std::string code;
    std::vector<PairedController> paired;  // oldest first
    bool locked = false;
    bool operator==(const PairingSnapshot&) const = default;
};

}  // namespace tovrick::link
