#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "link/trust/server_cert_mode.hpp"
#include "link/trust/trust_anchors.hpp"

namespace tovrick::link {

using CertChain = std::span<const std::span<const std::uint8_t>>;

// Decides whether the peer's certificate chain (end-entity first) is accepted. The
// handshake itself still proves possession of the end-entity certificate's key.
class CertVerifier {
public:
    virtual ~CertVerifier() = default;
    virtual Result<void> verify(CertChain chain, std::string_view server_name) const = 0;
    virtual std::string debug_text() const = 0;
};

// Server certificates in modes 0 and 1: only the fingerprint counts; chain, name and
// dates are ignored. Every certificate shown is recorded before the comparison.
class PinnedVerifier final : public CertVerifier {
public:
    PinnedVerifier(std::shared_ptr<CertObservation> observation, std::optional<Fingerprint> pin)
        : observation_(std::move(observation)), pin_(pin) {}
    Result<void> verify(CertChain chain, std::string_view server_name) const override;
    std::string debug_text() const override;

private:
    std::shared_ptr<CertObservation> observation_;
    std::optional<Fingerprint> pin_;
};

// Server certificates in mode 2: chain to an anchor, the name and the dates checked.
class RootsVerifier final : public CertVerifier {
public:
    explicit RootsVerifier(std::shared_ptr<const TrustAnchors> anchors) : anchors_(std::move(anchors)) {}
    Result<void> verify(CertChain chain, std::string_view server_name) const override;
    std::string debug_text() const override { return "RootsVerifier { .. }"; }

private:
    std::shared_ptr<const TrustAnchors> anchors_;
};

// The controller's check of the host on the direct path: exactly the offered fingerprint.
class DirectPinnedVerifier final : public CertVerifier {
public:
    explicit DirectPinnedVerifier(const Fingerprint& fp) : fingerprint_(fp) {}
    Result<void> verify(CertChain chain, std::string_view server_name) const override;
    std::string debug_text() const override;

private:
    Fingerprint fingerprint_;
};

}  // namespace tovrick::link
