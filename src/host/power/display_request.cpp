/*
 * Shares one power request among sessions by counting their holds under a mutex: the first hold
 * creates it and the last release clears and closes it.
 */
#include "host/power/display_request.hpp"

#include "base/trace.hpp"
#include "host/host_log.hpp"

namespace tovrick::host {

using platform::PowerRequestType;

std::string power_set_failure(PowerRequestType type) {
    return "can't keep the computer awake (POWER_REQUEST_TYPE(" + std::to_string(static_cast<int>(type)) + ")): ";
}

void DisplayRequest::keep_display_on() {
    const std::lock_guard lock(mutex_);
    // Only the step from 0 to 1 goes on; a second hold just raises the count to 2.
    if (count_++ > 0) return;
    // A failed creation leaves the count raised: no retry until every hold is back.
    auto created = power_.create_request(kDisplayRequestReason);
    if (!created) {
        trace::warn(log_target, "can't create a power request: " + created.error().text());
        return;
    }
    // A refused type is only logged, and the request is kept for whichever type succeeded.
    for (const auto type : {PowerRequestType::system_required, PowerRequestType::display_required})
        if (auto set = (*created)->set(type); !set) trace::warn(log_target, power_set_failure(type) + set.error().text());
    request_ = std::move(*created);
    trace::info(log_target, "keeping the display on while controllers are connected");
}

void DisplayRequest::release_display_request() {
    const std::lock_guard lock(mutex_);
    if (count_ > 0) --count_;
    // request_ is empty here when its creation failed, so the last release only brings the count
    // back to 0.
    if (count_ > 0 || !request_) return;
    auto request = std::move(request_);
    request->clear(PowerRequestType::system_required);
    request->clear(PowerRequestType::display_required);
    request.reset();
    trace::info(log_target, "the display may turn off again");
}

std::uint64_t DisplayRequest::holds() const {
    const std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace tovrick::host
