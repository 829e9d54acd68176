#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tovrick::link {

// A set of root certificates to chain server certificates to.
class TrustAnchors {
public:
    static Result<std::shared_ptr<const TrustAnchors>> from_pem(std::string_view pem);
    static Result<std::shared_ptr<const TrustAnchors>> from_der(std::vector<std::vector<std::uint8_t>> certs);
    // The publicly trusted web roots, embedded at build time.
    static std::shared_ptr<const TrustAnchors> built_in();

    const std::vector<std::vector<std::uint8_t>>& certificates() const { return der_; }

private:
    std::vector<std::vector<std::uint8_t>> der_;
};

}  // namespace tovrick::link
