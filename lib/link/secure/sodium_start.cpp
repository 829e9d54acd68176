#include "link/secure/sodium_start.hpp"

#include <sodium.h>

namespace tovrick::link {

void start_sodium() noexcept {
    // A failure leaves the portable code in use, which is still correct.
    [[maybe_unused]] static const int started = sodium_init();
}

}  // namespace tovrick::link
