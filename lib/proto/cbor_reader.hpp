#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <type_traits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cbor_error.hpp"

namespace tovrick::proto::cbor {

// The initial byte of an item and the argument that follows it.
struct Head {
    std::uint8_t major;  // 0..7
    std::uint8_t info;   // the low five bits
    std::uint64_t arg;   // the argument (a length, a count, a value), 0 when indefinite
    std::size_t start;   // position of the initial byte
    std::size_t size;    // bytes taken by the head

    bool indefinite() const noexcept { return info == 31; }
};

// An integer item: its sign and CBOR argument (the value is -1 - arg when negative).
struct Integer {
    bool negative;
    std::uint64_t arg;

    std::string to_string() const;
};

// Reads CBOR items in place from one byte range. Positions are offsets into that range.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) noexcept : data_(data) {}

    std::size_t position() const noexcept { return pos_; }
    void seek(std::size_t pos) noexcept { pos_ = pos; }
    std::span<const std::uint8_t> data() const noexcept { return data_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    std::span<const std::uint8_t> slice(std::size_t from, std::size_t to) const { return data_.subspan(from, to - from); }

    // The head of the next item, without consuming it.
    DecodeResult<Head> peek_head() const;
    // The type name of the next item, for "unexpected type" errors.
    DecodeResult<std::string_view> peek_type_name() const;

    DecodeResult<Integer> integer(std::string_view expected);
    template <class T>
    DecodeResult<T> integral();
    DecodeResult<bool> boolean();
    DecodeResult<float> f32();
    DecodeResult<std::string_view> text();
    DecodeResult<std::span<const std::uint8_t>> bytes();
    // The element count, or nullopt for an indefinite array that ends at a break.
    DecodeResult<std::optional<std::uint64_t>> array();
    DecodeResult<std::optional<std::uint64_t>> map();

    // Consumes null (0xf6) when it is next.
    bool take_null();
    // Consumes null or undefined when one of them is next.
    bool take_null_or_undefined();
    // Whether a container read with `count` has more items; for an indefinite one
    // a break ends it and is consumed. `count` is decremented for definite ones.
    DecodeResult<bool> has_next(std::optional<std::uint64_t>& count);

    // Skips one whole item, nested items included, without recursion.
    DecodeResult<void> skip();

private:
    // Why no head could be read at the position; the error is built only when reported.
    enum class HeadFault : std::uint8_t { end_of_input, reserved };

    std::expected<Head, HeadFault> scan_head() const noexcept;
    DecodeError head_error(HeadFault fault) const;
    DecodeError mismatch(const Head& h, std::string_view expected) const;
    DecodeResult<std::span<const std::uint8_t>> string_body(std::uint8_t major, std::string_view expected);
    DecodeResult<std::optional<std::uint64_t>> container(std::uint8_t major, std::string_view expected);

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

std::string_view type_name(const Head& head) noexcept;

namespace detail {
DecodeError integer_overflow(const Integer& v, std::string_view source, std::string_view target, std::size_t position);
std::string_view integer_source_name(const Head& h) noexcept;
template <class T>
constexpr std::string_view integral_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}
}  // namespace detail

// Inline: every item of every record starts here.
inline std::expected<Head, Reader::HeadFault> Reader::scan_head() const noexcept {
    if (pos_ >= data_.size()) return std::unexpected(HeadFault::end_of_input);
    const std::uint8_t b = data_[pos_];
    Head h{static_cast<std::uint8_t>(b >> 5), static_cast<std::uint8_t>(b & 0x1f), 0, pos_, 1};
    if (h.info < 24) {
        // Simple values and floats keep their code in `info`; others carry it as the argument.
        h.arg = h.info;
        return h;
    }
    if (h.info == 31) return h;
    // Reserved additional information: no valid item starts here.
    if (h.info > 27) return std::unexpected(HeadFault::reserved);
    const std::size_t width = std::size_t{1} << (h.info - 24);
    if (data_.size() - pos_ - 1 < width) return std::unexpected(HeadFault::end_of_input);
    for (std::size_t i = 0; i < width; ++i) h.arg = (h.arg << 8) | data_[pos_ + 1 + i];
    h.size = 1 + width;
    return h;
}

template <class T>
DecodeResult<T> Reader::integral() {
    constexpr auto name = detail::integral_name<T>();
    const auto head = scan_head();
    if (!head) return std::unexpected(head_error(head.error()));
    if (head->major > 1 || head->indefinite()) return std::unexpected(mismatch(*head, name));
    pos_ += head->size;
    const Integer v{head->major == 1, head->arg};
    const auto fail = [&] {
        return std::unexpected(detail::integer_overflow(v, detail::integer_source_name(*head), name, head->start));
    };
    if (!v.negative) {
        if (v.arg > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail();
        return static_cast<T>(v.arg);
    }
    if constexpr (std::is_unsigned_v<T>) {
        return fail();
    } else {
        // -1 - arg must not fall below the minimum: arg <= -(min + 1).
        if (v.arg > static_cast<std::uint64_t>(-(std::numeric_limits<T>::min() + 1))) return fail();
        return static_cast<T>(-1 - static_cast<std::int64_t>(v.arg));
    }
}

}  // namespace tovrick::proto::cbor
