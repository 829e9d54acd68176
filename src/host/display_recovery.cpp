#include "host/display_recovery.hpp"

#include "base/trace.hpp"
#include "host/host_log.hpp"

namespace tovrick::host {

void recover_display_state() { trace::debug(log_target, "no virtual display"); }

}  // namespace tovrick::host
