/*
 * Decides whether a peer's certificate chain is acceptable, in three ways: against an optional
 * pin, against a set of root authorities and the server name, or against one session's
 * fingerprint. The two fingerprint checks look only at the first certificate and ignore names and
 * dates, while the roots check hands the whole chain to GnuTLS.
 */
#include "link/trust/cert_verifier.hpp"

#include <gnutls/x509.h>

#include <vector>

#include "link/trust/tls_policy.hpp"

namespace tovrick::link {
namespace {

gnutls_datum_t datum(std::span<const std::uint8_t> bytes) {
    return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

// Owns parsed certificates for one verification.
struct CrtList {
    std::vector<gnutls_x509_crt_t> crts;
    ~CrtList() {
        for (auto c : crts) gnutls_x509_crt_deinit(c);
    }
    // A handle that fails to import is released here, because the destructor frees only those
    // already in the list.
    Result<void> add(std::span<const std::uint8_t> der) {
        gnutls_x509_crt_t crt;
        gnutls_x509_crt_init(&crt);
        gnutls_datum_t d = datum(der);
        int rc = gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER);
        if (rc < 0) {
            gnutls_x509_crt_deinit(crt);
            return fail("invalid peer certificate", Error{gnutls_strerror(rc)});
        }
        crts.push_back(crt);
        return {};
    }
};

// The 1 at deinit also frees the authorities added to the list, so nothing else may own them by
// then.
struct TrustList {
    gnutls_x509_trust_list_t list = nullptr;
    TrustList() { gnutls_x509_trust_list_init(&list, 0); }
    ~TrustList() { gnutls_x509_trust_list_deinit(list, 1); }
};

}  // namespace

Result<void> PinnedVerifier::verify(CertChain chain, std::string_view) const {
    if (chain.empty()) return fail("the server presented no certificate");
    Fingerprint fp = certificate_fingerprint(chain.front());
    // Recording comes before the comparison, so the observation holds the presented fingerprint
    // even after a mismatch or when no pin is set.
    observation_->record(fp);
    if (!pin_ || *pin_ == fp) return {};
    observation_->set_mismatch();
    return fail(std::string(tls_policy::kMismatchText));
}

std::string PinnedVerifier::debug_text() const {
    return "PinnedVerifier { pin: " + (pin_ ? hex_fingerprint(*pin_) : std::string("None")) + ", .. }";
}

Result<void> RootsVerifier::verify(CertChain chain, std::string_view server_name) const {
    if (chain.empty()) return fail("the server presented no certificate");
    CrtList peer;
    for (auto der : chain)
        if (auto r = peer.add(der); !r) return r;

    TrustList trust;
    CrtList roots;
    // A root that doesn't parse is skipped and the others still count.
    for (const auto& der : anchors_->certificates())
        if (roots.add(der)) {
            gnutls_x509_trust_list_add_cas(trust.list, &roots.crts.back(), 1, 0);
        }
    // The trust list took the roots over.
    roots.crts.clear();

    // A size of 0 in the data below means a null-terminated string, which a string_view doesn't
    // promise, hence the copy.
    std::string name(server_name);
    gnutls_typed_vdata_st data[2] = {
        {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(name.data()), 0},
        {GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0},
    };
    unsigned int status = 0;
    int rc = gnutls_x509_trust_list_verify_crt2(trust.list, peer.crts.data(), static_cast<unsigned>(peer.crts.size()),
                                                data, 2, 0, &status, nullptr);
    // The return code tells whether the check could run, and the status bits tell what it found,
    // so acceptance needs both tests.
    if (rc < 0) return fail("invalid peer certificate", Error{gnutls_strerror(rc)});
    if (status == 0) return {};
    gnutls_datum_t out{};
    gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0);
    std::string text(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return fail("invalid peer certificate", Error{text});
}

Result<void> DirectPinnedVerifier::verify(CertChain chain, std::string_view) const {
    // Emptiness is tested before front() is read, and an empty chain gets the same error as a
    // wrong fingerprint.
    if (!chain.empty() && certificate_fingerprint(chain.front()) == fingerprint_) return {};
    return fail("the direct peer isn't this session's host");
}

std::string DirectPinnedVerifier::debug_text() const {
    return "Pinned { provider: .., fingerprint: " + hex_fingerprint(fingerprint_) + " }";
}

}  // namespace tovrick::link
