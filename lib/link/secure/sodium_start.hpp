#pragma once

namespace tovrick::link {

// Until sodium_init() has run, libsodium uses its portable code instead of the
// vectorised ChaCha20 and Poly1305, several times slower. Safe from any thread; the
// work happens once per process.
void start_sodium() noexcept;

}  // namespace tovrick::link
