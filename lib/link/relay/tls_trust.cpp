#include "link/relay/tls_trust.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>

namespace tovrick::link {
namespace {

template <class T, void (*F)(T*)>
struct Freer {
    void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

std::optional<Fingerprint> fingerprint_of(X509* cert) {
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0) return std::nullopt;
    const Fingerprint fp = certificate_fingerprint({der, static_cast<std::size_t>(len)});
    OPENSSL_free(der);
    return fp;
}

template <class T, int (*Encode)(const T*, unsigned char**)>
std::vector<std::uint8_t> der_of(const T* object) {
    unsigned char* der = nullptr;
    const int len = Encode(object, &der);
    if (len <= 0) return {};
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

BioPtr memory_bio(const std::string& text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

Result<void> restrict_to_tls13(boost::asio::ssl::context& ctx) {
    if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION) != 1)
        return fail("can't restrict TLS to version 1.3");
    return {};
}

Result<void> FingerprintTrust::configure(boost::asio::ssl::context& ctx,
                                         std::shared_ptr<CertObservation> observation) const {
    ctx.set_verify_mode(boost::asio::ssl::verify_peer);
    ctx.set_verify_callback([pin = pin_, observation](bool, boost::asio::ssl::verify_context& vc) {
        X509_STORE_CTX* store = vc.native_handle();
        // Only the server's own certificate decides; the chain above it is not consulted.
        if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
        const auto fp = fingerprint_of(X509_STORE_CTX_get_current_cert(store));
        if (!fp) return false;
        observation->record(*fp);
        if (pin && *pin != *fp) {
            observation->set_mismatch();
            return false;
        }
        return true;
    });
    return {};
}

Result<PemIdentity> make_self_signed_identity(const std::string& common_name) {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail("can't generate a P-256 key");
    X509Ptr cert(X509_new());
    if (!cert) return fail("can't create a certificate");
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return fail("can't draw a certificate serial");
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return fail("can't sign the certificate");

    BioPtr cert_bio(BIO_new(BIO_s_mem()));
    BioPtr key_bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fail("can't write the certificate as PEM");
    return PemIdentity{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

Result<Fingerprint> pem_fingerprint(const std::string& pem) {
    BioPtr bio = memory_bio(pem);
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) return fail("no certificate in the PEM text");
    auto fp = fingerprint_of(cert.get());
    if (!fp) return fail("can't encode the certificate");
    return *fp;
}

Result<quic::CertifiedKey> pem_certified_key(const PemIdentity& identity) {
    BioPtr cert_bio = memory_bio(identity.certificate);
    X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    if (!cert) return fail("no certificate in the PEM text");
    BioPtr key_bio = memory_bio(identity.private_key);
    PkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!key) return fail("no private key in the PEM text");
    P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
    quic::CertifiedKey out{der_of<X509, i2d_X509>(cert.get()),
                           p8 ? der_of<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(p8.get()) : std::vector<std::uint8_t>{}};
    if (out.cert_der.empty() || out.key_pkcs8_der.empty()) return fail("can't encode the certificate and key as DER");
    return out;
}

}  // namespace tovrick::link
