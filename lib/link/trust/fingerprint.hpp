#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tovrick::link {

// SHA-256 over a certificate's DER bytes exactly as the peer sent them.
using Fingerprint = std::array<std::uint8_t, 32>;

Fingerprint certificate_fingerprint(std::span<const std::uint8_t> der);

// 64 lowercase hexadecimal digits: the one text form of fingerprints everywhere.
std::string hex_fingerprint(const Fingerprint& fp);

}  // namespace tovrick::link
