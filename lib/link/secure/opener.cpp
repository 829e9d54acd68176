/*
 * Opens sealed packets and keeps the replay state that decides which counters are still
 * acceptable. open_sealed reads the counter from the packet's end, asks admits, decrypts in place,
 * and only then records the counter. A packet that fails its tag therefore can't move the expected
 * counter or the window. Strict mode uses expected_ alone; Window mode uses next_ and the seen_
 * bitmap.
 */
#include "link/secure/opener.hpp"

#include <limits>

#include "link/secure/chacha_poly.hpp"
#include "link/secure/sealer.hpp"
#include "link/secure/sodium_start.hpp"

namespace tovrick::link {
namespace {

constexpr unsigned window_bits = 128;

std::uint64_t read_u64_le(const std::uint8_t* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

std::uint64_t saturating_next(std::uint64_t counter) {
    return counter == std::numeric_limits<std::uint64_t>::max() ? counter : counter + 1;
}

}  // namespace

Opener::Opener(const Key32& key, ReplayMode mode) : key_(key), mode_(mode) { start_sodium(); }

std::string_view open_error_name(OpenError error) noexcept {
    switch (error) {
        case OpenError::Short: return "Short";
        case OpenError::Reordered: return "Reordered";
        case OpenError::Authentication: return "Authentication";
    }
    return "Unknown";
}

std::string_view open_error_text(OpenError error) noexcept {
    switch (error) {
        case OpenError::Short: return "a session frame is too short";
        case OpenError::Reordered: return "a session frame was dropped, reordered or replayed";
        case OpenError::Authentication: return "a session frame failed authentication";
    }
    return "a session frame was rejected";
}

bool Opener::admits(std::uint64_t counter) const noexcept {
    if (mode_ == ReplayMode::Strict) return counter == expected_;
    if (counter >= next_) return true;
    // With next_ at 10, counter 7 has age 2 and is looked up in bit 2. The age test comes first
    // because shifting by 128 or more is undefined.
    const std::uint64_t age = next_ - 1 - counter;
    return age < window_bits && ((seen_ >> age) & 1) == 0;
}

std::expected<std::span<std::uint8_t>, OpenError> open_sealed(Opener& opener, std::span<std::uint8_t> packet) {
    if (packet.size() < sealed_overhead) return std::unexpected(OpenError::Short);
    // The layout is ciphertext, 16-byte tag, 8-byte counter: a 30-byte packet has 6 bytes of text,
    // its tag at 6 and its counter at 22.
    const std::size_t text_len = packet.size() - sealed_overhead;
    const std::uint64_t counter = read_u64_le(packet.data() + packet.size() - 8);

    if (!opener.admits(counter)) return std::unexpected(OpenError::Reordered);

    const auto text = packet.first(text_len);
    const std::span<const std::uint8_t, chacha_poly::tag_len> tag(packet.data() + text_len, chacha_poly::tag_len);
    if (!chacha_poly::decrypt_in_place(opener.key_, counter, {}, text, tag))
        return std::unexpected(OpenError::Authentication);

    if (opener.mode_ == ReplayMode::Strict) {
        opener.expected_ = saturating_next(counter);
    } else if (counter < opener.next_) {
        opener.seen_ |= static_cast<unsigned __int128>(1) << (opener.next_ - 1 - counter);
    } else {
        const std::uint64_t gap = counter - opener.next_;  // shift = gap + 1, without overflowing
        // With next_ at 10, counter 12 gives gap 2 and a shift of 3: bit 0 now stands for 12, and
        // counter 9 moves from bit 0 to bit 3. A shift of 128 or more would leave no old bit, so
        // the bitmap restarts at 1.
        opener.seen_ = gap >= window_bits - 1 ? 1 : (opener.seen_ << (gap + 1)) | 1;
        opener.next_ = saturating_next(counter);
    }
    return text;
}

}  // namespace tovrick::link
