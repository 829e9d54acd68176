#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "link/trust/fingerprint.hpp"

namespace tovrick::link {

// How one connection checks the server's certificate.
struct ServerCertMode {
    enum class Tag : std::uint8_t {
        no_pin = 0,          // accept any certificate, record its fingerprint (first use)
        pin = 1,             // the certificate must have exactly `pin` as fingerprint
        built_in_roots = 2,  // chain to a trust anchor, name and dates checked
    };
    Tag tag = Tag::built_in_roots;
    Fingerprint pin{};

    static ServerCertMode no_pin() { return {Tag::no_pin, {}}; }
    static ServerCertMode pinned(const Fingerprint& fp) { return {Tag::pin, fp}; }
    static ServerCertMode built_in_roots() { return {Tag::built_in_roots, {}}; }
};

// Filled in by a verifier during a handshake, read by the caller afterwards.
class CertObservation {
public:
    void record(const Fingerprint& fp) {
        std::lock_guard lock(mutex_);
        last_ = fp;
    }
    std::optional<Fingerprint> last_fingerprint() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    // Never cleared once set.
    void set_mismatch() { mismatch_.store(true); }
    bool mismatch() const { return mismatch_.load(); }

private:
    std::atomic<bool> mismatch_{false};
    mutable std::mutex mutex_;
    std::optional<Fingerprint> last_;
};

}  // namespace tovrick::link
