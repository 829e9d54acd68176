/*
 * Creates a fresh P-256 key and an X.509 certificate for it with GnuTLS, signed by itself or by a
 * given authority, and returns both as DER with the fingerprint. The fields must be complete
 * before signing, because the signature covers them, and the export follows it. Handles sit in
 * small owning structs, since a failing step returns from the middle.
 */
#include "link/trust/cert_generator.hpp"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <array>

namespace tovrick::link {
namespace {

struct Key {
    gnutls_x509_privkey_t k = nullptr;
    Key() { gnutls_x509_privkey_init(&k); }
    ~Key() { gnutls_x509_privkey_deinit(k); }
};
struct Crt {
    gnutls_x509_crt_t c = nullptr;
    Crt() { gnutls_x509_crt_init(&c); }
    ~Crt() { gnutls_x509_crt_deinit(c); }
};

// Copies a buffer GnuTLS allocated and frees it, so the datum's pointer must not be used
// afterwards.
std::vector<std::uint8_t> take(gnutls_datum_t& d) {
    std::vector<std::uint8_t> v(d.data, d.data + d.size);
    gnutls_free(d.data);
    return v;
}

// Only borrows the bytes, so the vector must outlive the datum.
gnutls_datum_t view(const std::vector<std::uint8_t>& v) {
    return {const_cast<unsigned char*>(v.data()), static_cast<unsigned int>(v.size())};
}

// Returns from the enclosing function on a negative code, with the text of the call and GnuTLS's
// message in the error. The do-while makes it one statement, so it can follow an unbraced for or
// if.
#define TRY(call)                                                 \
    do {                                                          \
        int rc_ = (call);                                         \
        if (rc_ < 0) return fail(#call, Error{gnutls_strerror(rc_)}); \
    } while (0)

}  // namespace

Result<GeneratedCert> generate_certificate(const CertRequest& req) {
    Key key;
    TRY(gnutls_x509_privkey_generate(key.k, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0));
    Crt crt;
    TRY(gnutls_x509_crt_set_version(crt.c, 3));
    std::array<std::uint8_t, 16> serial;
    gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size());
    // A DER integer is signed, so the top bit is cleared to keep the serial positive: a first byte
    // of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    TRY(gnutls_x509_crt_set_serial(crt.c, serial.data(), serial.size()));
    TRY(gnutls_x509_crt_set_activation_time(crt.c, std::chrono::system_clock::to_time_t(req.not_before)));
    TRY(gnutls_x509_crt_set_expiration_time(crt.c, std::chrono::system_clock::to_time_t(req.not_after)));
    TRY(gnutls_x509_crt_set_dn_by_oid(crt.c, GNUTLS_OID_X520_COMMON_NAME, 0, req.common_name.data(),
                                      static_cast<unsigned>(req.common_name.size())));
    // Appending keeps the names already added.
    for (const auto& name : req.dns_names)
        TRY(gnutls_x509_crt_set_subject_alt_name(crt.c, GNUTLS_SAN_DNSNAME, name.data(),
                                                 static_cast<unsigned>(name.size()), GNUTLS_FSAN_APPEND));
    TRY(gnutls_x509_crt_set_key(crt.c, key.k));
    // The -1 leaves out a path length limit.
    TRY(gnutls_x509_crt_set_basic_constraints(crt.c, req.is_ca ? 1 : 0, -1));
    TRY(gnutls_x509_crt_set_key_usage(crt.c, req.is_ca ? (GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN)
                                                       : GNUTLS_KEY_DIGITAL_SIGNATURE));
    // A non-CA certificate carries both purposes, so it can serve at either end of a TLS
    // connection.
    if (!req.is_ca) TRY(gnutls_x509_crt_set_key_purpose_oid(crt.c, GNUTLS_KP_TLS_WWW_SERVER, 0));
    if (!req.is_ca) TRY(gnutls_x509_crt_set_key_purpose_oid(crt.c, GNUTLS_KP_TLS_WWW_CLIENT, 0));

    // The authority supplies only the signature and issuer name; the certificate still holds the
    // new key.
    if (req.issuer) {
        Crt ca;
        Key ca_key;
        gnutls_datum_t ca_der = view(req.issuer->cert_der);
        gnutls_datum_t ca_pk = view(req.issuer->key_pkcs8_der);
        TRY(gnutls_x509_crt_import(ca.c, &ca_der, GNUTLS_X509_FMT_DER));
        TRY(gnutls_x509_privkey_import_pkcs8(ca_key.k, &ca_pk, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN));
        TRY(gnutls_x509_crt_sign2(crt.c, ca.c, ca_key.k, GNUTLS_DIG_SHA256, 0));
    } else {
        // Acting as its own issuer copies its subject name into the issuer field, another reason
        // the name is set earlier.
        TRY(gnutls_x509_crt_sign2(crt.c, crt.c, key.k, GNUTLS_DIG_SHA256, 0));
    }

    GeneratedCert out;
    gnutls_datum_t der{};
    TRY(gnutls_x509_crt_export2(crt.c, GNUTLS_X509_FMT_DER, &der));
    out.key.cert_der = take(der);
    gnutls_datum_t pk{};
    TRY(gnutls_x509_privkey_export2_pkcs8(key.k, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &pk));
    out.key.key_pkcs8_der = take(pk);
    out.fingerprint = certificate_fingerprint(out.key.cert_der);
    return out;
}

}  // namespace tovrick::link
