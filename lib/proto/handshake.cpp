/*
 * Converts the handshake records to and from CBOR and turns their open enums into text. The reply
 * and finish encoders return whole frames with a length prefix, while the others return bare
 * bodies; the decoders take a bare body throughout. SessionMode has a codec of its own because it
 * mixes booleans and integers on the wire.
 */
#include "handshake.hpp"

#include <array>

#include "framing.hpp"

namespace tovrick::proto {

namespace {

template <class E, std::size_t K>
std::string display_open(E value, const std::array<std::string_view, K>& names) {
    // This test must come first: the array index below is unchecked, and an unknown number such as
    // 7 would read past the names.
    if (value.is_other()) return "Unknown(" + std::to_string(value.wire()) + ")";
    return std::string(names[value.wire()]);
}

}  // namespace

std::string display(HandshakePattern pattern) {
    // Names stand in wire order, so value 1 gives "First".
    return display_open(pattern, std::array<std::string_view, 3>{"Known", "First", "Pairing"});
}

std::string display(HandshakeRefusal refusal) {
    return display_open(refusal, std::array<std::string_view, 5>{"Unsupported", "UnknownKey", "PairingFailed",
                                                                 "PairingUnavailable", "Malformed"});
}

std::string display(VerdictRefusal refusal) {
    return display_open(refusal, std::array<std::string_view, 4>{"Incompatible", "PairingRequired",
                                                                 "TerminalUnavailable", "ApplicationUnavailable"});
}

// Takes the byte strings by value and moves them into the record, so a caller can hand them over
// without a copy.
Bytes encode_handshake_init(HandshakePattern pattern, std::optional<Bytes> pairing, Bytes noise) {
    return cbor::to_bytes(HandshakeInit{pattern, std::move(pairing), std::move(noise)});
}

cbor::DecodeResult<HandshakeInit> decode_handshake_init(std::span<const std::uint8_t> body) {
    return cbor::decode<HandshakeInit>(body);
}

// A 300-byte body gives a 304-byte frame starting with 2C 01 00 00.
Bytes encode_handshake_reply_frame(const HandshakeReply& reply) {
    Bytes frame;
    append_message_frame(frame, reply);
    return frame;
}

// Expects the body without the 4-byte length, as FrameReader delivers it.
cbor::DecodeResult<HandshakeReply> decode_handshake_reply(std::span<const std::uint8_t> body) {
    return cbor::decode<HandshakeReply>(body);
}

Bytes encode_handshake_finish(Bytes noise) {
    Bytes frame;
    append_message_frame(frame, HandshakeFinish{std::move(noise)});
    return frame;
}

cbor::DecodeResult<HandshakeFinish> decode_handshake_finish(std::span<const std::uint8_t> body) {
    return cbor::decode<HandshakeFinish>(body);
}

Bytes encode_controller_intro(const ControllerIntro& intro) { return cbor::to_bytes(intro); }

cbor::DecodeResult<ControllerIntro> decode_controller_intro(std::span<const std::uint8_t> payload) {
    return cbor::decode<ControllerIntro>(payload);
}

Bytes encode_host_verdict(const HostVerdict& verdict) { return cbor::to_bytes(verdict); }

cbor::DecodeResult<HostVerdict> decode_host_verdict(std::span<const std::uint8_t> opened) {
    return cbor::decode<HostVerdict>(opened);
}

}  // namespace tovrick::proto

namespace tovrick::proto::cbor {

void Codec<SessionMode>::encode(Writer& w, SessionMode mode) {
    // The two oldest-looking forms are booleans: 1 is written as true, not as an integer.
    if (mode == SessionMode::TerminalOnly) w.boolean(true);
    else if (mode == SessionMode::Desktop) w.boolean(false);  // only before a later field; none exists
    else w.u64(static_cast<std::uint64_t>(mode));
}

DecodeResult<SessionMode> Codec<SessionMode>::decode(Reader& r) {
    // Taken before reading, so the error below points at the start of the value.
    const std::size_t start = r.position();
    auto head = r.peek_head();
    if (!head) return std::unexpected(head.error());
    // In CBOR, major type 7 with 20 or 21 is false or true.
    if (head->major == 7 && (head->info == 20 || head->info == 21)) {
        auto b = r.boolean();
        if (!b) return std::unexpected(b.error());
        return *b ? SessionMode::TerminalOnly : SessionMode::Desktop;
    }
    // Integers 0 and 1 are refused, as those modes exist only as booleans. Peeking consumed
    // nothing, so the integer still has to be read.
    if (head->major == 0 && (head->arg == 2 || head->arg == 3) && !head->indefinite()) {
        (void)r.integer("u8");
        return static_cast<SessionMode>(head->arg);
    }
    // Unlike the open enums, an unknown mode such as 4 fails the decoding.
    return std::unexpected(DecodeError::message(start, "unknown session mode"));
}

}  // namespace tovrick::proto::cbor
