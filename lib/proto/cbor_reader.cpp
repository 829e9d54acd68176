/*
 * Reads CBOR items from a byte range, one head at a time. A typed read scans the head at pos_,
 * checks its major type and info bits, and moves pos_ only once the item is accepted, so after a
 * failure the same item can be read another way. Strings come back as views into the input, not
 * copies. Opening an array or map yields a count that the caller then hands to has_next before
 * each element. skip passes over a whole item of whatever shape and, unlike the typed reads, may
 * stop partway when it fails.
 */
#include "cbor_reader.hpp"

#include <bit>
#include <limits>

#include <boost/container/small_vector.hpp>

#include "base/utf8.hpp"

namespace tovrick::proto::cbor {

namespace {

constexpr std::uint8_t kBreak = 0xff;
// Cannot be mistaken for a real count in skip, where counts are bounded by the bytes left in the
// input.
constexpr std::uint64_t kIndefinite = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::string Integer::to_string() const {
    if (!negative) return std::to_string(arg);
    // -1 - arg, which may lie below the range of a signed 64-bit value.
    if (arg < (std::uint64_t{1} << 63)) return std::to_string(-1 - static_cast<std::int64_t>(arg));
    // Widened before adding one, because the largest arg, 2^64 - 1, would wrap to 0 in 64 bits.
    // Here it gives -18446744073709551616.
    const unsigned __int128 magnitude = static_cast<unsigned __int128>(arg) + 1;
    std::string digits;
    // Digits come out lowest first, so each is put in front of the others.
    for (auto m = magnitude; m != 0; m /= 10) digits.insert(digits.begin(), static_cast<char>('0' + m % 10));
    return "-" + digits;
}

std::string_view type_name(const Head& h) noexcept {
    switch (h.major) {
        case 0:
            return detail::integer_source_name(h);
        case 1:
            // Such a value lies below the signed 64-bit minimum: arg 2^63 means -2^63 - 1, so no
            // fixed-width name fits.
            if (h.arg > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return "int";
            return detail::integer_source_name(h);
        case 2: return h.indefinite() ? "bytes (indefinite length)" : "bytes";
        case 3: return h.indefinite() ? "string (indefinite length)" : "string";
        case 4: return h.indefinite() ? "array (indefinite length)" : "array";
        case 5: return h.indefinite() ? "map (indefinite length)" : "map";
        case 6: return "tag";
        default: break;
    }
    switch (h.info) {
        case 20:
        case 21: return "bool";
        case 22: return "null";
        case 23: return "undefined";
        case 25: return "f16";
        case 26: return "f32";
        case 27: return "f64";
        case 31: return "break";
        default: return h.info < 28 ? "simple" : "unknown";
    }
}

namespace detail {

// The name follows the width of the encoded argument, not the value: 5 written with a two-byte
// argument is "u16".
std::string_view integer_source_name(const Head& h) noexcept {
    const bool neg = h.major == 1;
    if (h.info < 25) return neg ? "i8" : "u8";
    if (h.info == 25) return neg ? "i16" : "u16";
    if (h.info == 26) return neg ? "i32" : "u32";
    return neg ? "i64" : "u64";
}

// For 300 read as u16 at position 4 into u8 the text is "300 overflows target type at position 4:
// when converting u16 to u8".
DecodeError integer_overflow(const Integer& v, std::string_view source, std::string_view target,
                             std::size_t position) {
    return DecodeError::overflow(v.to_string(), position,
                                 "when converting " + std::string(source) + " to " + std::string(target));
}

}  // namespace detail

DecodeResult<Head> Reader::peek_head() const {
    const auto h = scan_head();
    if (!h) return std::unexpected(head_error(h.error()));
    return *h;
}

// Reports the current pos_, so call it before moving past the head that failed.
DecodeError Reader::head_error(HeadFault fault) const {
    if (fault == HeadFault::reserved) return DecodeError::type_mismatch("unknown", pos_, "reserved initial byte");
    return DecodeError::end_of_input();
}

DecodeResult<std::string_view> Reader::peek_type_name() const {
    const auto h = peek_head();
    if (!h) return std::unexpected(h.error());
    return type_name(*h);
}

DecodeError Reader::mismatch(const Head& h, std::string_view expected) const {
    return DecodeError::type_mismatch(type_name(h), h.start, "expected " + std::string(expected));
}

DecodeResult<Integer> Reader::integer(std::string_view expected) {
    const auto h = scan_head();
    if (!h) return std::unexpected(head_error(h.error()));
    if (h->major > 1 || h->indefinite()) return std::unexpected(mismatch(*h, expected));
    pos_ += h->size;
    // For a negative item arg is still the raw argument; the value is -1 - arg, so arg 0 with the
    // flag set is -1.
    return Integer{h->major == 1, h->arg};
}

DecodeResult<bool> Reader::boolean() {
    const auto h = scan_head();
    if (!h) return std::unexpected(head_error(h.error()));
    if (h->major != 7 || (h->info != 20 && h->info != 21)) return std::unexpected(mismatch(*h, "bool"));
    pos_ += h->size;
    return h->info == 21;
}

DecodeResult<float> Reader::f32() {
    const auto h = scan_head();
    if (!h) return std::unexpected(head_error(h.error()));
    // Only the four-byte form is accepted; half and double floats are a mismatch, not converted.
    if (h->major != 7 || h->info != 26) return std::unexpected(mismatch(*h, "f32"));
    pos_ += h->size;
    return std::bit_cast<float>(static_cast<std::uint32_t>(h->arg));
}

DecodeResult<std::span<const std::uint8_t>> Reader::string_body(std::uint8_t major, std::string_view expected) {
    const auto h = scan_head();
    if (!h) return std::unexpected(head_error(h.error()));
    // Any other item, an indefinite string included, expects the definite form.
    if (h->major != major || h->indefinite())
        return std::unexpected(mismatch(*h, std::string(expected) + " (definite length)"));
    // Compares with the bytes left instead of adding arg to pos_, since a huge arg could wrap the
    // sum. With 10 bytes, pos_ at 4 and a one-byte head, 5 are left, so a length of 6 fails.
    if (h->arg > data_.size() - pos_ - h->size) return std::unexpected(DecodeError::end_of_input());
    const auto body = data_.subspan(pos_ + h->size, static_cast<std::size_t>(h->arg));
    pos_ += h->size + body.size();
    return body;
}

DecodeResult<std::string_view> Reader::text() {
    const std::size_t start = pos_;
    const auto body = string_body(3, "text");
    if (!body) return std::unexpected(body.error());
    const std::string_view s(reinterpret_cast<const char*>(body->data()), body->size());
    if (!is_valid_utf8(s)) {
        // string_body has already moved past the text, so step back to keep the rule that a failed
        // read consumes nothing. The error gives the start of the item, not the offending byte.
        pos_ = start;
        return std::unexpected(DecodeError::invalid_utf8(start));
    }
    return s;
}

DecodeResult<std::span<const std::uint8_t>> Reader::bytes() { return string_body(2, "bytes"); }

// An empty optional means indefinite length, which has_next ends at a break; a present 0 means an
// empty container. For a map the count is in pairs, not single items.
DecodeResult<std::optional<std::uint64_t>> Reader::container(std::uint8_t major, std::string_view expected) {
    const auto h = scan_head();
    if (!h) return std::unexpected(head_error(h.error()));
    if (h->major != major) return std::unexpected(mismatch(*h, expected));
    pos_ += h->size;
    if (h->indefinite()) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{h->arg};
}

DecodeResult<std::optional<std::uint64_t>> Reader::array() { return container(4, "array"); }

DecodeResult<std::optional<std::uint64_t>> Reader::map() { return container(5, "map"); }

// At the end of input this returns false without an error, leaving the next read to report it.
bool Reader::take_null() {
    if (pos_ < data_.size() && data_[pos_] == 0xf6) {
        ++pos_;
        return true;
    }
    return false;
}

bool Reader::take_null_or_undefined() {
    if (pos_ < data_.size() && (data_[pos_] == 0xf6 || data_[pos_] == 0xf7)) {
        ++pos_;
        return true;
    }
    return false;
}

// Call once before each element, or once per pair in a map. It counts down the caller's own
// variable, or for an indefinite container consumes the closing break. Once it has returned false
// for an indefinite container, do not call it again: it would look at whatever follows the
// container.
DecodeResult<bool> Reader::has_next(std::optional<std::uint64_t>& count) {
    if (count) {
        if (*count == 0) return false;
        --*count;
        return true;
    }
    if (pos_ >= data_.size()) return std::unexpected(DecodeError::end_of_input());
    if (data_[pos_] == kBreak) {
        ++pos_;
        return false;
    }
    return true;
}

// Uses an explicit stack instead of recursion, so deep nesting does not use up the call stack. For
// the bytes 82 01 82 02 03 the single entry goes 1, then 2 for the outer array, 1 after the first
// item, 2 for the inner array that replaces it, then 1 and 0, and is popped.
DecodeResult<void> Reader::skip() {
    // Pending items per open container, innermost last; kIndefinite marks a container
    // that ends at a break. A definite container that is the last item of its parent
    // replaces the parent's entry, so a chain of one-element arrays never grows it.
    // Records nest a few levels deep: the stack lives inline and only deeper input spills.
    boost::container::small_vector<std::uint64_t, 16> pending{1};
    while (!pending.empty()) {
        auto& top = pending.back();
        if (top == 0) {
            pending.pop_back();
            continue;
        }
        const auto h = scan_head();
        if (!h) return std::unexpected(head_error(h.error()));
        pos_ += h->size;
        if (h->major == 7 && h->info == 31) {
            // A break is valid only directly inside an indefinite container; one at the top level
            // fails here too, because the starting entry is 1.
            if (top != kIndefinite) return std::unexpected(mismatch(*h, "an item"));
            pending.pop_back();
            continue;
        }
        // The item is counted when its head is read, before its children are pushed, so a parent
        // at 0 below can be recognised as finished.
        if (top != kIndefinite) --top;

        std::uint64_t children = 0;
        bool indefinite_container = false;
        switch (h->major) {
            case 2:
            case 3:
                if (h->indefinite()) {
                    indefinite_container = true;  // chunks, each a definite string
                } else {
                    if (h->arg > data_.size() - pos_) return std::unexpected(DecodeError::end_of_input());
                    pos_ += static_cast<std::size_t>(h->arg);
                }
                break;
            case 4:
            case 5:
                if (h->indefinite()) {
                    indefinite_container = true;
                } else {
                    // Every item takes at least one byte: a count beyond the input is truncated.
                    const std::uint64_t left = data_.size() - pos_;
                    const std::uint64_t per = h->major == 5 ? 2 : 1;
                    // Dividing the bytes left avoids overflow in arg * 2. A map of 3 pairs with 5
                    // bytes left fails, since 5 / 2 is 2.
                    if (h->arg > left / per) return std::unexpected(DecodeError::end_of_input());
                    children = h->arg * per;
                }
                break;
            case 6:
                children = 1;  // a tag is followed by its item
                break;
            default:
                // Integers have no indefinite form. Other items reaching this case are complete
                // with their head, so nothing more is consumed.
                if (h->indefinite() && h->major <= 1) return std::unexpected(mismatch(*h, "an item"));
                break;
        }
        if (indefinite_container) {
            pending.push_back(kIndefinite);
        } else if (children != 0) {
            // Nothing has been pushed since the head was read, so this is still the container that
            // holds the item. An indefinite parent is never 0 and so stays on the stack to wait
            // for its break.
            auto& parent = pending.back();
            if (parent == 0) parent = children;
            else pending.push_back(children);
        }
    }
    return {};
}

}  // namespace tovrick::proto::cbor
