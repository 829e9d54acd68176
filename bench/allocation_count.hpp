#pragma once

#include <cstddef>

namespace tovrick::bench {

// Calls of malloc, calloc and realloc in this process so far, operator new's and C
// libraries' alike. Not counted in a sanitizer build, whose runtime owns the allocator.
std::size_t allocation_count() noexcept;
bool allocations_counted() noexcept;

}  // namespace tovrick::bench
