#include "host_msg.hpp"

#include "framing.hpp"

namespace tovrick::proto {

namespace {

constexpr std::size_t kFrameStartCapacity = 88;

// The send class and slot key of each variant.
using Placement = std::pair<SendClass, std::uint8_t>;

struct Classify {
    Placement operator()(const host_msg::Hello&) const { return {SendClass::OrderedClearSlot, kDisplaysSlot}; }
    Placement operator()(const host_msg::Displays&) const { return {SendClass::Slot, kDisplaysSlot}; }
    Placement operator()(const host_msg::Cursor&) const { return {SendClass::Slot, kCursorSlot}; }
    Placement operator()(const host_msg::MediaPath&) const { return {SendClass::Slot, kMediaPathSlot}; }
    Placement operator()(const host_msg::Rumble& m) const {
        if (m.pad < 4) return {SendClass::Slot, static_cast<std::uint8_t>(kFirstRumbleSlot + m.pad)};
        return {SendClass::Ordered, 0};
    }
    Placement operator()(const auto&) const { return {SendClass::Ordered, 0}; }
};

}  // namespace

bool host_msg_is_bulk(const HostMsg& message) {
    if (std::holds_alternative<host_msg::Clipboard>(message) || std::holds_alternative<host_msg::CursorImage>(message) ||
        std::holds_alternative<host_msg::Fs>(message))
        return true;
    const auto* files = std::get_if<host_msg::Files>(&message);
    return files && file_msg_is_bulk(files->file);
}

Result<void> check_host_msg_lane(const HostMsg& message, bool on_bulk_lane) {
    if (host_msg_is_bulk(message) != on_bulk_lane) return fail("a message on the wrong lane");
    return {};
}

void encode_host_msg(const HostMsg& message, Bytes& out) {
    cbor::Writer w(out);
    cbor::encode(w, message);
}

HostFrame encode_host_frame(const HostMsg& message) {
    Bytes buffer;
    buffer.reserve(kFrameStartCapacity);
    append_message_frame(buffer, message);
    const auto [send_class, key] = std::visit(Classify{}, message);
    return HostFrame{send_class, key, host_msg_is_bulk(message), std::make_shared<const Bytes>(std::move(buffer))};
}

cbor::Outcome<HostMsg> decode_host_msg(std::span<const std::uint8_t> body) { return cbor::decode_message<HostMsg>(body); }

}  // namespace tovrick::proto
