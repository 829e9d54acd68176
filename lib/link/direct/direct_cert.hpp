#pragma once

#include "base/error.hpp"
#include "link/trust/cert_generator.hpp"

namespace tovrick::link {

// A throw-away self-signed ECDSA P-256 certificate whose only name is "tovrick"; peers
// on the direct path check nothing but its fingerprint. Never stored.
Result<GeneratedCert> generate_direct_cert();

}  // namespace tovrick::link
