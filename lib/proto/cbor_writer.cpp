#include "cbor_writer.hpp"

#include <bit>

namespace tovrick::proto::cbor {

namespace {

void put_be(Bytes& out, std::uint64_t v, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

void Writer::head(std::uint8_t major, std::uint64_t arg) {
    const auto m = static_cast<std::uint8_t>(major << 5);
    if (arg < 24) {
        out_.push_back(static_cast<std::uint8_t>(m | arg));
    } else if (arg <= 0xff) {
        out_.push_back(m | 24);
        put_be(out_, arg, 1);
    } else if (arg <= 0xffff) {
        out_.push_back(m | 25);
        put_be(out_, arg, 2);
    } else if (arg <= 0xffffffff) {
        out_.push_back(m | 26);
        put_be(out_, arg, 4);
    } else {
        out_.push_back(m | 27);
        put_be(out_, arg, 8);
    }
}

void Writer::f32(float v) {
    out_.push_back(0xfa);
    put_be(out_, std::bit_cast<std::uint32_t>(v), 4);
}

void Writer::text(std::string_view s) {
    head(3, s.size());
    out_.insert(out_.end(), s.begin(), s.end());
}

void Writer::bytes(std::span<const std::uint8_t> b) {
    head(2, b.size());
    out_.insert(out_.end(), b.begin(), b.end());
}

}  // namespace tovrick::proto::cbor
