#include "platform/thread_name/thread_name.hpp"

#include <pthread.h>
#include <string>

namespace tovrick::platform {

void name_current_thread(std::string_view name) noexcept {
    const std::string truncated(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), truncated.c_str());
}

}  // namespace tovrick::platform
