#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tovrick::proto::cbor {

using Bytes = std::vector<std::uint8_t>;

// Appends CBOR items to a growable buffer: shortest heads, definite lengths only,
// floats always as single precision, never tags or undefined.
class Writer {
public:
    explicit Writer(Bytes& out) noexcept : out_(out) {}

    void u64(std::uint64_t v) { head(0, v); }
    void i64(std::int64_t v) {
        if (v >= 0) head(0, static_cast<std::uint64_t>(v));
        else head(1, static_cast<std::uint64_t>(-(v + 1)));
    }
    void boolean(bool v) { out_.push_back(v ? 0xf5 : 0xf4); }
    void null() { out_.push_back(0xf6); }
    void f32(float v);
    void text(std::string_view s);
    void bytes(std::span<const std::uint8_t> b);
    void array(std::uint64_t count) { head(4, count); }
    void map(std::uint64_t count) { head(5, count); }

    Bytes& buffer() noexcept { return out_; }

private:
    void head(std::uint8_t major, std::uint64_t arg);

    Bytes& out_;
};

}  // namespace tovrick::proto::cbor
