#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "link/host/host_link.hpp"

namespace tovrick::host {

// The process's memory of its control code: not loaded yet, then absent or present.
// The settings are consulted once; afterwards only the link's callbacks change it.
class ControlCodeSlot {
public:
    using Loader = std::function<std::optional<link::SavedCode>()>;

    // The current value, loading it first when this is the first call.
    std::optional<link::SavedCode> load_once(const Loader& load);
    void set(std::optional<link::SavedCode> value);
    std::optional<link::SavedCode> get();

private:
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<link::SavedCode> value_;
};

// The saved code of the settings loaded at start; unusable ones are logged and absent.
std::optional<link::SavedCode> load_saved_control_code();

}  // namespace tovrick::host
