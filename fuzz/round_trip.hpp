#pragma once

// What every decoder fuzz target checks beyond "does not crash": a value that decodes
// encodes to bytes that decode to a value encoding to the same bytes again.

#include <cstdlib>
#include <span>

#include "proto/cbor_codec.hpp"

namespace tovrick::fuzz {

template <class T>
void check_stable(const T& value) {
    const auto bytes = proto::cbor::to_bytes(value);
    const auto again = proto::cbor::decode<T>(bytes);
    if (!again) std::abort();
    if (proto::cbor::to_bytes(*again) != bytes) std::abort();
}

template <class T, class Outcome>
void check_outcome(const Outcome& outcome) {
    if (const auto* value = std::get_if<T>(&outcome)) check_stable(*value);
}

}  // namespace tovrick::fuzz
