#pragma once

namespace tovrick::platform {

// Raises the calling thread a step above normal scheduling priority, for threads that
// keep a stream's frames on time. False when the system refused (callers go on).
bool raise_current_thread_priority() noexcept;

}  // namespace tovrick::platform
