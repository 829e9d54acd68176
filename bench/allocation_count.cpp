#include "allocation_count.hpp"

#include <atomic>

namespace tovrick::bench {
namespace {

std::atomic<std::size_t> allocations{0};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool counted = false;
#else
constexpr bool counted = true;
#endif

}  // namespace

std::size_t allocation_count() noexcept { return allocations.load(std::memory_order_relaxed); }
bool allocations_counted() noexcept { return counted; }

}  // namespace tovrick::bench

#if !defined(__SANITIZE_ADDRESS__)
// The program's own definitions take the place of the C library's for every caller;
// glibc's allocator stays underneath.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* p, std::size_t size) noexcept;

void* malloc(std::size_t size) noexcept {
    tovrick::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    tovrick::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
    tovrick::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}
#endif
