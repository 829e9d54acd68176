/*
 * Reduces clipboard content to a 64-bit hash so that two contents can be compared cheaply.
 * SipHasher13 accepts input in pieces of any size, mixes it in eight-byte blocks and keeps the
 * remainder in tail_ until more arrives or finish pads it. The fingerprint functions add lengths,
 * labels and end marks around the data, so that different contents don't feed the hasher the same
 * bytes. Images carry a fingerprint made earlier from their pixels, which clipboard_fingerprint
 * passes on as it is.
 */
#include "clipboard/clip_fingerprint.hpp"

#include <bit>

namespace tovrick::clipboard {
namespace {

void sip_round(std::uint64_t (&v)[4]) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13) ^ v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17) ^ v[2];
    v[2] = std::rotl(v[2], 32);
}

std::uint64_t marked(std::uint64_t hash) { return hash | 1; }

// A path by its components, so that "/a//b/./c" and "/a/b/c" hash alike.
void write_path(SipHasher13& h, const std::filesystem::path& path) {
    h.write(path.root_name().native());
    h.write_byte(path.has_root_directory() ? 1 : 0);
    for (const auto& part : path.relative_path()) {
        const std::string& name = part.native();
        // A trailing slash yields an empty last part, so "/a/b/" matches "/a/b". A ".." is hashed
        // as a name: "/a/../b" and "/b" differ.
        if (name.empty() || name == ".") continue;
        // The length keeps the parts "ab", "c" apart from "a", "bc".
        h.write_u64(name.size());
        h.write(name);
    }
    h.write_byte(0xff);
}

}  // namespace

void SipHasher13::compress(std::uint64_t block) {
    v_[3] ^= block;
    sip_round(v_);
    v_[0] ^= block;
}

void SipHasher13::write(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    auto add_byte = [&] {
        // The byte's place in the block follows from the total length: with 10 bytes already
        // taken, the next is shifted by 16 bits.
        tail_ |= std::uint64_t{bytes[i++]} << (8 * (length_ % 8));
        if (++length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    };
    while (i < bytes.size() && length_ % 8 != 0) add_byte();
    // Either length_ is now a multiple of 8 and tail_ is empty, or no input is left. With length_
    // at 5, a write of 13 bytes puts 3 into the open block, 8 through this loop and 2 into tail_,
    // ending at 18.
    for (; bytes.size() - i >= 8; i += 8, length_ += 8) {
        std::uint64_t block = 0;
        for (int k = 7; k >= 0; --k) block = (block << 8) | bytes[i + static_cast<std::size_t>(k)];
        compress(block);
    }
    while (i < bytes.size()) add_byte();
}

void SipHasher13::write(std::string_view bytes) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher13::write_u64(std::uint64_t value) {
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    write(bytes);
}

void SipHasher13::write_byte(std::uint8_t value) { write(std::span(&value, 1)); }

std::uint64_t SipHasher13::finish() const {
    SipHasher13 last = *this;
    // tail_ holds at most 7 bytes, which leaves the top byte free for the length modulo 256.
    // Working on a copy lets the caller go on writing afterwards.
    last.compress(last.tail_ | (std::uint64_t{length_ & 0xff} << 56));
    last.v_[2] ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(last.v_);
    return last.v_[0] ^ last.v_[1] ^ last.v_[2] ^ last.v_[3];
}

std::uint64_t text_fingerprint(std::string_view text) {
    SipHasher13 h;
    h.write(text);
    // 0xff can't occur in valid UTF-8, so this end mark is not mistaken for text.
    h.write_byte(0xff);
    return marked(h.finish());
}

std::uint64_t image_fingerprint(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    SipHasher13 h;
    h.write(std::string_view("rgba"));
    h.write_byte(0xff);
    // A 2x8 and a 4x4 image both have 64 bytes of pixels; the dimensions tell them apart.
    h.write_u64(width);
    h.write_u64(height);
    h.write_u64(rgba.size());
    h.write(rgba);
    return marked(h.finish());
}

std::uint64_t clipboard_fingerprint(const ClipContent& content) {
    if (const auto* text = std::get_if<clip_content::Text>(&content)) return text_fingerprint(text->text);
    if (const auto* image = std::get_if<clip_content::Image>(&content)) return image->fingerprint;
    const auto& files = std::get<clip_content::Files>(content);
    SipHasher13 h;
    h.write(std::string_view("files"));
    h.write_byte(0xff);
    h.write_u64(files.paths.size());
    for (const auto& path : files.paths) write_path(h, path);
    return marked(h.finish());
}

}  // namespace tovrick::clipboard
