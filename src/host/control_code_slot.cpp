#include "host/control_code_slot.hpp"

#include <sodium.h>

#include "config/config_context.hpp"
#include "config/control_code.hpp"

namespace tovrick::host {

std::optional<link::SavedCode> ControlCodeSlot::load_once(const Loader& load) {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        value_ = load();
        loaded_ = true;
    }
    return value_;
}

void ControlCodeSlot::set(std::optional<link::SavedCode> value) {
    std::lock_guard lock(mutex_);
    loaded_ = true;
    value_ = std::move(value);
}

std::optional<link::SavedCode> ControlCodeSlot::get() {
    std::lock_guard lock(mutex_);
    return value_;
}

std::optional<link::SavedCode> load_saved_control_code() {
    auto saved = config::read_saved_control_code(config::cached_settings().code);
    if (!saved) return std::nullopt;
    link::SavedCode code{saved->code, proto::Secret16(saved->secret)};
    sodium_memzero(saved->secret.data(), saved->secret.size());
    return code;
}

}  // namespace tovrick::host
