#pragma once

// The keep-display-on request that desktop, view-only and application sessions share:
// counted by session, created by the first hold and released with the last.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/power_request/power_request.hpp"

namespace tovrick::host {

inline constexpr std::string_view kDisplayRequestReason = "Tovrick: a remote session is active";

class DisplayRequest {
public:
    explicit DisplayRequest(platform::PowerRequests& power) : power_(power) {}
    DisplayRequest(const DisplayRequest&) = delete;
    DisplayRequest& operator=(const DisplayRequest&) = delete;

    void keep_display_on();
    // A release without a hold does nothing.
    void release_display_request();

    std::uint64_t holds() const;

private:
    platform::PowerRequests& power_;
    // Held across the power calls, so that creating and releasing never interleave.
    mutable std::mutex mutex_;
    std::uint64_t count_ = 0;
    std::unique_ptr<platform::PowerRequest> request_;
};

// "can't keep the computer awake (POWER_REQUEST_TYPE(n)): " for a failed set.
std::string power_set_failure(platform::PowerRequestType type);

}  // namespace tovrick::host
