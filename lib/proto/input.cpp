#include "input.hpp"

namespace tovrick::proto {

cbor::DecodeResult<std::vector<InputEvent>> decode_input_batch(cbor::Reader& reader) {
    return cbor::decode_skippable_list<InputEvent>(reader);
}

}  // namespace tovrick::proto
