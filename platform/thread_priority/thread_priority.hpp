#pragma once

namespace tovrick::platform {

// Runs the calling thread above normal priority; false when the system refuses.
bool raise_current_thread_priority() noexcept;

}  // namespace tovrick::platform
