#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "config/settings.hpp"

// The [code] table: the control code the server assigned with the secret proving it.
namespace tovrick::config {

struct SavedControlCode {
    std::uint32_t code = 0;
    std::array<std::uint8_t, 16> secret{};
};

// Saves the code with its secret protected, or removes both (the table stays).
Result<void> save_control_code(const std::optional<SavedControlCode>& saved);

// The usable code of the settings record; a secret that doesn't unprotect to 16 bytes
// or a code outside 32 bits is logged and gives nothing (the server assigns a new one).
std::optional<SavedControlCode> read_saved_control_code(const std::optional<ControlCode>& stored);

}  // namespace tovrick::config
