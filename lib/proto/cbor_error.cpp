/*
 * Builds decode errors through one factory per kind and renders them as text on demand. A factory
 * fills in the kind, a fixed base phrase, an optional position and an optional detail, and text()
 * joins those parts. Errors raised while decoding pass through unknown_variant_error at the end,
 * which rewrites a single kind.
 */
#include "cbor_error.hpp"

namespace tovrick::proto::cbor {

DecodeError DecodeError::end_of_input() {
    return {DecodeErrorKind::end_of_input, "end of input bytes", std::nullopt, {}};
}

DecodeError DecodeError::invalid_utf8(std::size_t position) {
    return {DecodeErrorKind::invalid_utf8, "invalid utf-8", position, {}};
}

DecodeError DecodeError::overflow(std::string number, std::size_t position, std::string message) {
    return {DecodeErrorKind::overflow, number + " overflows target type", position, std::move(message)};
}

DecodeError DecodeError::type_mismatch(std::string_view found, std::size_t position, std::string message) {
    return {DecodeErrorKind::type_mismatch, "unexpected type " + std::string(found), position, std::move(message)};
}

DecodeError DecodeError::unknown_variant(std::string number, std::size_t position) {
    return {DecodeErrorKind::unknown_variant, "unknown enum variant " + number, position, {}};
}

DecodeError DecodeError::message(std::size_t position, std::string message) {
    return {DecodeErrorKind::message, "decode error", position, std::move(message)};
}

// The stored position stays empty so that text() does not add a second one; position() therefore
// returns nothing for this kind.
DecodeError DecodeError::missing_value(std::size_t index, std::string_view path, std::size_t record_position) {
    // The record's position is part of the sentence, not appended after it.
    DecodeError e{DecodeErrorKind::missing_value,
                  "missing value at index " + std::to_string(index) + " (" + std::string(path) +
                      ") in map or array starting at position " + std::to_string(record_position),
                  std::nullopt,
                  {}};
    return e;
}

std::string DecodeError::text() const {
    std::string out = base_;
    // Tests whether a position is present, not its value, so position 0 is still printed.
    if (position_) out += " at position " + std::to_string(*position_);
    if (!message_.empty()) out += ": " + message_;
    return out;
}

DecodeError unknown_variant_error(const DecodeError& error) {
    // The result has kind message, so a second pass leaves it unchanged.
    if (error.kind() != DecodeErrorKind::unknown_variant) return error;
    return DecodeError::message(
        error.position().value_or(0),
        error.text() + ": an unknown variant where the protocol doesn't allow skipping (see tovrick_proto::cbor)");
}

}  // namespace tovrick::proto::cbor
