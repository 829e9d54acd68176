#pragma once

// Fingerprints that tell whether two clipboard contents are the same: 64-bit SipHash-1-3
// with both keys 0 and the lowest bit forced on, so that 0 can stand for none. They stay
// inside the process.

#include <cstdint>
#include <span>
#include <string_view>

#include "clipboard/clip_content.hpp"

namespace tovrick::clipboard {

class SipHasher13 {
public:
    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes);
    void write_u64(std::uint64_t value);  // little-endian
    void write_byte(std::uint8_t value);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t block);

    std::uint64_t v_[4] = {0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
                           0x7465646279746573ULL};
    std::uint64_t tail_ = 0;  // bytes not yet in a whole block
    std::size_t length_ = 0;
};

std::uint64_t text_fingerprint(std::string_view text);
std::uint64_t image_fingerprint(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
std::uint64_t clipboard_fingerprint(const ClipContent& content);

}  // namespace tovrick::clipboard
