/*
 * Turns a frame length into an error text; the caller decides whether it is too large.
 */
#include "frame_reader.hpp"

namespace tovrick::proto {

Error frame_too_large(std::uint32_t length) {
    return Error{"message too large: " + std::to_string(length) + " bytes"};
}

}  // namespace tovrick::proto
