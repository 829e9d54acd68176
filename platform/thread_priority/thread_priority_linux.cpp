#include "platform/thread_priority/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace tovrick::platform {

bool raise_current_thread_priority() noexcept {
    // On Linux the nice value is per thread when set by thread id.
    constexpr int kAboveNormal = -5;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kAboveNormal) == 0;
}

}  // namespace tovrick::platform
