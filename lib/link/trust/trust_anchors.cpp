/*
 * Turns root certificates into DER copies held in a read-only set that is shared by pointer.
 * from_pem parses the text and passes its list to from_der, which refuses an empty one; built_in
 * runs this once for the embedded roots.
 */
#include "link/trust/trust_anchors.hpp"

#include <gnutls/x509.h>

#include "link/trust/builtin_roots.hpp"

namespace tovrick::link {

Result<std::shared_ptr<const TrustAnchors>> TrustAnchors::from_pem(std::string_view pem) {
    gnutls_x509_crt_t* list = nullptr;
    unsigned int count = 0;
    gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                        static_cast<unsigned int>(pem.size())};
    // GnuTLS allocates both the array and its certificates, so the loop releases each certificate
    // and the array is freed last.
    int rc = gnutls_x509_crt_list_import2(&list, &count, &data, GNUTLS_X509_FMT_PEM, 0);
    if (rc < 0) return fail("can't read the trust anchors", Error{gnutls_strerror(rc)});
    std::vector<std::vector<std::uint8_t>> der;
    for (unsigned int i = 0; i < count; ++i) {
        gnutls_datum_t out{};
        if (gnutls_x509_crt_export2(list[i], GNUTLS_X509_FMT_DER, &out) >= 0) {
            der.emplace_back(out.data, out.data + out.size);
            gnutls_free(out.data);
        }
        gnutls_x509_crt_deinit(list[i]);
    }
    gnutls_free(list);
    return from_der(std::move(der));
}

Result<std::shared_ptr<const TrustAnchors>> TrustAnchors::from_der(std::vector<std::vector<std::uint8_t>> certs) {
    if (certs.empty()) return fail("no trust anchors");
    auto anchors = std::make_shared<TrustAnchors>();
    anchors->der_ = std::move(certs);
    return anchors;
}

std::shared_ptr<const TrustAnchors> TrustAnchors::built_in() {
    // Initialised on the first call, once even with several threads. If parsing fails the result
    // is an empty set, not a null pointer.
    static const std::shared_ptr<const TrustAnchors> roots = [] {
        auto r = from_pem(builtin_roots_pem());
        return r ? *r : std::make_shared<const TrustAnchors>();
    }();
    return roots;
}

}  // namespace tovrick::link
