/*
 * Owns a byte buffer and zeroes it before letting it go, on destruction and when a move assignment
 * replaces it. Copying is deleted, so a move hands the buffer on and leaves the source empty.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string.h>
#include <utility>
#include <vector>

namespace tovrick {

// Bytes of a secret, overwritten with zeros when they go away.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            // The old bytes must be zeroed before the assignment, which would release their memory
            // with the contents still in it.
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }

private:
    void wipe() noexcept {
        // A plain memset just before the memory is freed may be optimised away; explicit_bzero is
        // not.
        if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.size());
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tovrick
