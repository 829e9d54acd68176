/*
 * Converts certificates and keys between DER and PEM, takes the fingerprint of a PEM certificate
 * and limits a server context to TLS 1.3. Generated certificates leave as PEM text;
 * pem_certified_key reads such text back into DER. Parsed OpenSSL objects sit in unique_ptrs with
 * their own free functions, so each early error return releases them.
 */
#include "link/trust/tls_trust.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "base/base64.hpp"

namespace tovrick::link {
namespace {

std::string pem_block(const char* label, std::span<const std::uint8_t> der) {
    const std::string body = base64_encode(der);
    std::string out = std::string("-----BEGIN ") + label + "-----\n";
    // PEM lines hold 64 characters and append stops at the end of the text: 100 characters give
    // lines of 64 and 36.
    for (std::size_t i = 0; i < body.size(); i += 64) out.append(body, i, 64).push_back('\n');
    out.append("-----END ").append(label).append("-----\n");
    return out;
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The BIO reads the string in place without copying it, so `text` must outlive the BIO.
std::unique_ptr<BIO, decltype(&BIO_free)> memory_bio(const std::string& text) {
    return {BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free};
}

template <class T>
std::vector<std::uint8_t> der_of(const T* object, int (*encode)(const T*, unsigned char**)) {
    // A null pointer makes the encoder allocate the buffer itself, which is why OPENSSL_free
    // releases it after the copy.
    unsigned char* der = nullptr;
    const int len = encode(object, &der);
    if (len <= 0) return {};
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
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
    const auto bio = memory_bio(pem);
    const X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) return fail("no certificate in the PEM text");
    // Hashing the DER, not the text, keeps the fingerprint independent of line breaks and of text
    // around the PEM block.
    const auto der = der_of(cert.get(), i2d_X509);
    if (der.empty()) return fail("can't encode the certificate");
    return certificate_fingerprint(der);
}

Result<quic::CertifiedKey> pem_certified_key(const PemIdentity& identity) {
    const auto cert_bio = memory_bio(identity.certificate);
    const X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) return fail("no certificate in the PEM text");
    const auto key_bio = memory_bio(identity.private_key);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) return fail("no private key in the PEM text");
    // The PEM key may be in an older form such as "EC PRIVATE KEY"; this conversion makes the
    // output PKCS#8 in either case.
    const std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(EVP_PKEY2PKCS8(key.get()),
                                                                                    PKCS8_PRIV_KEY_INFO_free);
    // A failed conversion leaves `p8` null and the key empty, so the check below catches it
    // together with failed encodings.
    quic::CertifiedKey out{der_of(cert.get(), i2d_X509),
                           p8 ? der_of(p8.get(), i2d_PKCS8_PRIV_KEY_INFO) : std::vector<std::uint8_t>{}};
    if (out.cert_der.empty() || out.key_pkcs8_der.empty()) return fail("can't encode the certificate and key as DER");
    return out;
}

Result<void> restrict_to_tls13(boost::asio::ssl::context& ctx) {
    // Raising the minimum is enough as long as 1.3 is the highest version OpenSSL offers.
    if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION) != 1)
        return fail("can't restrict TLS to version 1.3");
    return {};
}

}  // namespace tovrick::link
