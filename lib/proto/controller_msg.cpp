#include "controller_msg.hpp"

#include "framing.hpp"

namespace tovrick::proto {

bool controller_msg_is_bulk(const ControllerMsg& message) {
    if (std::holds_alternative<controller_msg::Clipboard>(message) || std::holds_alternative<controller_msg::Fs>(message))
        return true;
    const auto* files = std::get_if<controller_msg::Files>(&message);
    return files && file_msg_is_bulk(files->file);
}

void encode_controller_msg(const ControllerMsg& message, Bytes& out) {
    cbor::Writer w(out);
    cbor::encode(w, message);
}

Bytes encode_controller_frame(const ControllerMsg& message) {
    Bytes buffer;
    buffer.reserve(88);
    append_message_frame(buffer, message);
    return buffer;
}

cbor::Outcome<ControllerMsg> decode_controller_msg(std::span<const std::uint8_t> body) {
    return cbor::decode_message<ControllerMsg>(body);
}

}  // namespace tovrick::proto
