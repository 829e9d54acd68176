#pragma once

#include <boost/asio/ssl/context.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "link/quic/tls_context.hpp"
#include "link/trust/fingerprint.hpp"
#include "link/trust/server_cert_mode.hpp"

namespace tovrick::link {

// How a client trusts the server's certificate. The WebSocket transport only needs
// this much; the full trust settings plug in behind it.
class ClientTrust {
public:
    virtual ~ClientTrust() = default;
    // Sets the verifier of `ctx` so that it records into `observation`.
    virtual Result<void> configure(boost::asio::ssl::context& ctx, std::shared_ptr<CertObservation> observation) const = 0;
    // True when the built-in certificate authorities decide and no fingerprint is kept.
    virtual bool uses_builtin_roots() const = 0;
};

// Accepts only the server certificate with this SHA-256, or, without a pin, whatever
// certificate the server shows (remembered by the caller on first use).
class FingerprintTrust final : public ClientTrust {
public:
    explicit FingerprintTrust(std::optional<Fingerprint> pin) : pin_(pin) {}
    Result<void> configure(boost::asio::ssl::context& ctx, std::shared_ptr<CertObservation> observation) const override;
    bool uses_builtin_roots() const override { return false; }

private:
    std::optional<Fingerprint> pin_;
};

// A self-signed ECDSA P-256 certificate and its key, both PEM.
struct PemIdentity {
    std::string certificate;
    std::string private_key;
};
Result<PemIdentity> make_self_signed_identity(const std::string& common_name);
// The SHA-256 of the first certificate in `pem`.
Result<Fingerprint> pem_fingerprint(const std::string& pem);
// The certificate and key as DER, the key as PKCS#8: what the QUIC side takes.
Result<quic::CertifiedKey> pem_certified_key(const PemIdentity& identity);

// TLS 1.3 only, ALPN "http/1.1": the WebSocket side of both ends.
Result<void> restrict_to_tls13(boost::asio::ssl::context& ctx);

}  // namespace tovrick::link
