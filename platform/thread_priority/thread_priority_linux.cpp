#include "platform/thread_priority/thread_priority.hpp"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovrick::platform {

bool raise_current_thread_priority() noexcept {
    // Linux keeps a nice value per thread; a lower one needs the right to raise priority.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return false;
    return ::setpriority(PRIO_PROCESS, tid, current - 2) == 0;
}

}  // namespace tovrick::platform
