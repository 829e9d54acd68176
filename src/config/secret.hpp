#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "base/secret_bytes.hpp"

namespace tovrick::config {

// What a protected value is for; each has its own label, so a value protected for
// one purpose never unprotects as another.
enum class SecretPurpose : std::uint8_t {
    HostIdentity = 0,
    PairingCode = 1,
    ConsoleIdentity = 2,
    SavedDeviceCode = 3,
    ControlCodeSecret = 4,
    AuthSession = 5,
};

enum class SecretDirection : std::uint8_t { protect, unprotect };

// The purpose's label. Part of the stored format: never change one.
std::string_view secret_label(SecretPurpose purpose) noexcept;

// Protect gives the protected blob of `data`; unprotect gives the plain bytes of a blob.
Result<SecretBytes> protect_secret(std::span<const std::uint8_t> data, SecretPurpose purpose, SecretDirection direction);

// A stored text (white space around it allowed, then strict standard base64) unprotected.
Result<SecretBytes> unprotect_secret_b64(std::string_view stored, SecretPurpose purpose);

// The stored text of a secret: protected, then standard base64.
Result<std::string> protect_secret_b64(std::span<const std::uint8_t> data, SecretPurpose purpose);

}  // namespace tovrick::config
