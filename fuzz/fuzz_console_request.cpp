// Every text message of the console is outside input: the request decoder must
// survive any text, and a message it accepts must keep its id when only the id is read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "link/console/console_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick::link;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto request = decode_request(text);
    const auto id = decode_request_id(text);
    if (request && request->id != id) std::abort();
    (void)decode_console_value<tovrick::proto::InputEvent>(text);
    return 0;
}
