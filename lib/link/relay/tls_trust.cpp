#include "link/relay/tls_trust.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "base/base64.hpp"

namespace tovrick::link {
namespace {

std::string pem_block(const char* label, std::span<const std::uint8_t> der) {
    const std::string body = base64_encode(der);
    std::string out = std::string("-----BEGIN ") + label + "-----\n";
    for (std::size_t i = 0; i < body.size(); i += 64) out.append(body, i, 64).push_back('\n');
    out.append("-----END ").append(label).append("-----\n");
    return out;
}

}  // namespace

PemIdentity pem_identity(const GeneratedCert& cert) {
    return {pem_block("CERTIFICATE", cert.key.cert_der), pem_block("PRIVATE KEY", cert.key.key_pkcs8_der)};
}

Result<PemIdentity> make_self_signed_identity(const std::string& common_name) {
    auto cert = generate_certificate({.common_name = common_name, .dns_names = {common_name}});
    if (!cert) return std::unexpected(cert.error());
    return pem_identity(*cert);
}

Result<Fingerprint> pem_fingerprint(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) return fail("no certificate in the PEM text");
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert.get(), &der);
    if (len <= 0) return fail("can't encode the certificate");
    const Fingerprint fp = certificate_fingerprint({der, static_cast<std::size_t>(len)});
    OPENSSL_free(der);
    return fp;
}

Result<void> restrict_to_tls13(boost::asio::ssl::context& ctx) {
    if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION) != 1)
        return fail("can't restrict TLS to version 1.3");
    return {};
}

}  // namespace tovrick::link
