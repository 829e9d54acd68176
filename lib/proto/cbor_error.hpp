#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tovrick::proto::cbor {

enum class DecodeErrorKind : std::uint8_t {
    end_of_input,     // "end of input bytes"
    invalid_utf8,     // "invalid utf-8"
    overflow,         // "{n} overflows target type"
    type_mismatch,    // "unexpected type {t}"
    unknown_variant,  // "unknown enum variant {n}"
    message,          // "decode error"
    missing_value,    // "missing value at index {k} ({path}) in map or array starting at position {p}"
};

// Why a byte range did not decode. The text is the base text, then " at position {p}"
// when the position is known, then ": {message}" when there is one.
class DecodeError {
public:
    static DecodeError end_of_input();
    static DecodeError invalid_utf8(std::size_t position);
    static DecodeError overflow(std::string number, std::size_t position, std::string message);
    static DecodeError type_mismatch(std::string_view found, std::size_t position, std::string message);
    static DecodeError unknown_variant(std::string number, std::size_t position);
    static DecodeError message(std::size_t position, std::string message);
    static DecodeError missing_value(std::size_t index, std::string_view path, std::size_t record_position);

    DecodeErrorKind kind() const noexcept { return kind_; }
    std::optional<std::size_t> position() const noexcept { return position_; }
    std::string text() const;

    bool operator==(const DecodeError&) const = default;

private:
    DecodeError(DecodeErrorKind kind, std::string base, std::optional<std::size_t> position, std::string message)
        : kind_(kind), base_(std::move(base)), position_(position), message_(std::move(message)) {}

    DecodeErrorKind kind_;
    std::string base_;
    std::optional<std::size_t> position_;
    std::string message_;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

// An unknown variant found where the protocol does not allow skipping becomes a
// message error naming it; every other error passes unchanged. Every decoding entry
// point hands its errors on through this.
DecodeError unknown_variant_error(const DecodeError& error);

}  // namespace tovrick::proto::cbor
