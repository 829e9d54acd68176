#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "link/secure/secret.hpp"

namespace tovrick::link {

// Strict: lanes whose frames arrive in order. Window: traffic that may arrive
// reordered or twice, within the last 128 counters.
enum class ReplayMode : std::uint8_t { Strict, Window };

enum class OpenError : std::uint8_t { Short = 0, Reordered = 1, Authentication = 2 };

std::string_view open_error_name(OpenError error) noexcept;
std::string_view open_error_text(OpenError error) noexcept;

// The receiving half of one direction and purpose, with its replay state.
class Opener {
public:
    Opener(const Key32& key, ReplayMode mode);
    // One replay state per direction: a copy would accept every packet a second time.
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;
    Opener(Opener&&) noexcept = default;
    Opener& operator=(Opener&&) noexcept = default;

    ReplayMode mode() const noexcept { return mode_; }
    // Strict mode: the only counter accepted next.
    std::uint64_t expected() const noexcept { return expected_; }
    // Window mode: one more than the highest counter accepted.
    std::uint64_t next() const noexcept { return next_; }
    // Whether the replay rule would take a packet with `counter` now (strict: the
    // expected one; window: ahead of the window, or inside it and not seen). Opening
    // still checks the tag.
    bool admits(std::uint64_t counter) const noexcept;

private:
    friend std::expected<std::span<std::uint8_t>, OpenError> open_sealed(Opener& opener,
                                                                         std::span<std::uint8_t> packet);

    Key32 key_;
    ReplayMode mode_;
    std::uint64_t expected_ = 0;
    // Window mode: bit i set means counter next_ - 1 - i was accepted.
    unsigned __int128 seen_ = 0;
    std::uint64_t next_ = 0;
};

// Opens a sealed packet (without its clear header) in place and returns the plaintext,
// a prefix of `packet`. A rejected packet leaves the opener unchanged; after an
// authentication failure the plaintext bytes hold zeros.
std::expected<std::span<std::uint8_t>, OpenError> open_sealed(Opener& opener, std::span<std::uint8_t> packet);

}  // namespace tovrick::link
