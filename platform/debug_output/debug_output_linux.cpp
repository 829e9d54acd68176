#include "debug_output.hpp"

#include <unistd.h>

#include <cerrno>

namespace tovrick::platform {

void output_debug_string(std::string_view line) noexcept {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a missing standard error loses the line
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace tovrick::platform
