/*
 * Gives microsecond readings from the steady clock, or from a replacement function while one is
 * installed in a shared atomic pointer.
 */
#include "link/merge/link_clock.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace tovrick::link {
namespace {

std::atomic<std::shared_ptr<const std::function<std::uint64_t()>>> g_override;

}  // namespace

std::uint64_t link_micros() {
    // The loaded pointer keeps the function alive through this call, even if the override is
    // removed meanwhile.
    if (const auto clock = g_override.load()) return (*clock)();
    static const auto reference = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - reference).count());
}

LinkMicrosOverride::LinkMicrosOverride(std::function<std::uint64_t()> clock) {
    g_override.store(std::make_shared<const std::function<std::uint64_t()>>(std::move(clock)));
}

// Returns to the steady clock, not to an override installed earlier.
LinkMicrosOverride::~LinkMicrosOverride() { g_override.store(nullptr); }

}  // namespace tovrick::link
