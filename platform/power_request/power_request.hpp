#pragma once

// Requests that keep the computer awake or its display on. One request can hold both
// kinds; releasing it gives back what it still holds.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace tovrick::platform {

enum class PowerRequestType : std::uint8_t { display_required = 0, system_required = 1 };

class PowerRequest {
public:
    virtual ~PowerRequest() = default;
    virtual Result<void> set(PowerRequestType type) = 0;
    // Nothing when the type is not held.
    virtual void clear(PowerRequestType type) = 0;
};

class PowerRequests {
public:
    virtual ~PowerRequests() = default;
    virtual Result<std::unique_ptr<PowerRequest>> create_request(std::string_view reason) = 0;
    // Turns the display on once without keeping it on.
    virtual void wake_display() = 0;
};

}  // namespace tovrick::platform
