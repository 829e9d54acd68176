#include "link/direct/direct_cert.hpp"

namespace tovrick::link {

Result<GeneratedCert> generate_direct_cert() {
    CertRequest req;
    req.dns_names = {"tovrick"};
    auto cert = generate_certificate(req);
    if (!cert) return fail("can't generate a direct path certificate", cert.error());
    return cert;
}

}  // namespace tovrick::link
