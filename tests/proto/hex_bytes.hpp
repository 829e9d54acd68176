/*
 * Turns spaced hex literals into CBOR bytes and back, so that tests can state wire data as
 * readable text.
 */
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "proto/cbor_writer.hpp"
#include "proto/hex.hpp"

namespace tovrick::proto::testing_hex {

// "82 02 81 05" (spaces optional) to bytes.
inline cbor::Bytes from_hex(std::string_view text) {
    cbor::Bytes out;
    // Minus one means no digit is waiting; otherwise "82" holds 8, then pushes 8 * 16 + 2 = 130.
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string hex(const cbor::Bytes& b) { return to_hex(b); }

}  // namespace tovrick::proto::testing_hex
