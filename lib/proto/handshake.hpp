#pragma once

// The records of the end-to-end handshake between controller and host. The Noise,
// SPAKE2 and sealed-verdict bytes inside them are opaque here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quality.hpp"
#include "record_fields.hpp"

namespace tovrick::proto {

inline constexpr std::size_t kHandshakeInitMax = 16384;

enum class HandshakePatternValue : std::uint8_t { Known, First, Pairing };  // IK, XX, XXpsk3
using HandshakePattern = OpenEnum<HandshakePatternValue, 3>;

enum class HandshakeRefusalValue : std::uint8_t { Unsupported, UnknownKey, PairingFailed, PairingUnavailable, Malformed };
using HandshakeRefusal = OpenEnum<HandshakeRefusalValue, 5>;

enum class VerdictRefusalValue : std::uint8_t { Incompatible, PairingRequired, TerminalUnavailable, ApplicationUnavailable };
using VerdictRefusal = OpenEnum<VerdictRefusalValue, 4>;

// The written form of a value: its name, or "Unknown(7)" for a number from a newer peer.
std::string display(HandshakePattern pattern);
std::string display(HandshakeRefusal refusal);
std::string display(VerdictRefusal refusal);

// Controller to host, inside the server's Connect and Incoming.
struct HandshakeInit {
    HandshakePattern pattern;
    std::optional<Bytes> pairing;  // the controller's SPAKE2 message
    Bytes noise;
    static constexpr bool map_record = true;
    static constexpr std::string_view type_name = "HandshakeInit";
    static auto fields() {
        return std::tuple{req(&HandshakeInit::pattern, "pattern"), opt(&HandshakeInit::pairing, "pairing"),
                          req(&HandshakeInit::noise, "noise")};
    }
    bool operator==(const HandshakeInit&) const = default;
};

// Host to controller; a refusing reply carries nothing else.
struct HandshakeReply {
    std::optional<HandshakeRefusal> refusal;
    std::optional<Bytes> pairing;
    std::optional<Bytes> noise;
    std::optional<Bytes> verdict;  // the sealed HostVerdict
    static constexpr bool map_record = true;
    static constexpr std::string_view type_name = "HandshakeReply";
    static auto fields() {
        return std::tuple{opt(&HandshakeReply::refusal, "refusal"), opt(&HandshakeReply::pairing, "pairing"),
                          opt(&HandshakeReply::noise, "noise"), opt(&HandshakeReply::verdict, "verdict")};
    }
    bool operator==(const HandshakeReply&) const = default;
};

// The controller's third Noise message (XX and XXpsk3).
struct HandshakeFinish {
    Bytes noise;
    static constexpr std::string_view type_name = "HandshakeFinish";
    static auto fields() { return std::tuple{req(&HandshakeFinish::noise, "noise")}; }
    bool operator==(const HandshakeFinish&) const = default;
};

// Written as nothing (the default), true, 2 or 3.
enum class SessionMode : std::uint8_t { Desktop = 0, TerminalOnly = 1, ApplicationOnly = 2, ViewOnly = 3 };

inline constexpr std::uint16_t kIntroVersion = 1;

struct ControllerIntro {
    std::uint16_t version = kIntroVersion;
    std::string name;
    std::string os;
    QualitySettings settings;
    bool audio = false;
    std::vector<StreamView> view;
    bool privacy = false;
    SessionMode mode = SessionMode::Desktop;
    static constexpr std::string_view type_name = "ControllerIntro";
    static auto fields() {
        return std::tuple{req(&ControllerIntro::version, "version"),   req(&ControllerIntro::name, "name"),
                          req(&ControllerIntro::os, "os"),             req(&ControllerIntro::settings, "settings"),
                          req(&ControllerIntro::audio, "audio"),       req(&ControllerIntro::view, "view"),
                          def_omit(&ControllerIntro::privacy, "privacy"),
                          def_omit(&ControllerIntro::mode, "mode", SessionMode::Desktop)};
    }
    bool operator==(const ControllerIntro&) const = default;
};

struct HostVerdict {
    std::uint16_t version = kIntroVersion;
    std::optional<VerdictRefusal> refusal;  // absent: accepted
    static constexpr std::string_view type_name = "HostVerdict";
    static auto fields() { return std::tuple{req(&HostVerdict::version, "version"), opt(&HostVerdict::refusal, "refusal")}; }
    bool operator==(const HostVerdict&) const = default;
};

// The body bytes; the caller refuses one above kHandshakeInitMax.
Bytes encode_handshake_init(HandshakePattern pattern, std::optional<Bytes> pairing, Bytes noise);
cbor::DecodeResult<HandshakeInit> decode_handshake_init(std::span<const std::uint8_t> body);

// A complete session frame holding the reply.
Bytes encode_handshake_reply_frame(const HandshakeReply& reply);
cbor::DecodeResult<HandshakeReply> decode_handshake_reply(std::span<const std::uint8_t> body);

// A complete session frame holding the finish.
Bytes encode_handshake_finish(Bytes noise);
cbor::DecodeResult<HandshakeFinish> decode_handshake_finish(std::span<const std::uint8_t> body);

Bytes encode_controller_intro(const ControllerIntro& intro);
cbor::DecodeResult<ControllerIntro> decode_controller_intro(std::span<const std::uint8_t> payload);

Bytes encode_host_verdict(const HostVerdict& verdict);
cbor::DecodeResult<HostVerdict> decode_host_verdict(std::span<const std::uint8_t> opened);

}  // namespace tovrick::proto

namespace tovrick::proto::cbor {

template <>
struct Codec<SessionMode> {
    static void encode(Writer& w, SessionMode mode);
    static DecodeResult<SessionMode> decode(Reader& r);
};

}  // namespace tovrick::proto::cbor
