/*
 * Declares the handshake messages as plain structs, each with a name and a fields() table that
 * ties its members to their encoded names for the codec. Enumerations that travel in them are
 * wrapped in OpenEnum, so a number from a newer peer can still be held and displayed.
 */
#pragma once

// The records of the end-to-end handshake, described for the protocol's CBOR codec.
// ControllerIntro is not among them: the handshake carries it as opaque bytes and
// the host's admission decodes it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "proto/cbor_codec.hpp"

namespace tovrick::link {

using proto::cbor::Bytes;

// The values count up from 0, and the second OpenEnum argument is the number of enumerators.
// Append new ones at the end and raise that count with them; reordering changes the value of each
// moved name.
enum class HandshakePatternKind : std::uint64_t { Known, First, Pairing };
using HandshakePattern = proto::cbor::OpenEnum<HandshakePatternKind, 3>;

// The name table in display_name is indexed by these values, so both lists must change together.
enum class HandshakeRefusalKind : std::uint64_t { Unsupported, UnknownKey, PairingFailed, PairingUnavailable, Malformed };
using HandshakeRefusal = proto::cbor::OpenEnum<HandshakeRefusalKind, 5>;

enum class VerdictRefusalKind : std::uint64_t { Incompatible, PairingRequired, TerminalUnavailable, ApplicationUnavailable };
using VerdictRefusal = proto::cbor::OpenEnum<VerdictRefusalKind, 4>;

// Display names: "Malformed", and "Unknown(n)" for numbers this program does not know.
std::string display_name(HandshakeRefusal refusal);
std::string display_name(VerdictRefusal refusal);

struct HandshakeInit {
    HandshakePattern pattern;
    std::optional<Bytes> pairing;
    Bytes noise;

    static constexpr bool map_record = true;
    static constexpr std::string_view name = "HandshakeInit";
    static auto fields() {
        using namespace proto::cbor;
        // Optional members are listed with opt and the others with req. The string is separate
        // from the member, so renaming the member leaves the string as it was.
        return std::tuple{req(&HandshakeInit::pattern, "pattern"), opt(&HandshakeInit::pairing, "pairing"),
                          req(&HandshakeInit::noise, "noise")};
    }
};

// All fields are optional because one record serves several steps: a refusal alone, key exchange
// data, or the verdict.
struct HandshakeReply {
    std::optional<HandshakeRefusal> refusal;
    std::optional<Bytes> pairing;
    std::optional<Bytes> noise;
    std::optional<Bytes> verdict;

    static constexpr bool map_record = true;
    static constexpr std::string_view name = "HandshakeReply";
    static auto fields() {
        using namespace proto::cbor;
        return std::tuple{opt(&HandshakeReply::refusal, "refusal"), opt(&HandshakeReply::pairing, "pairing"),
                          opt(&HandshakeReply::noise, "noise"), opt(&HandshakeReply::verdict, "verdict")};
    }
};

struct HandshakeFinish {
    Bytes noise;

    static constexpr std::string_view name = "HandshakeFinish";
    static auto fields() { return std::tuple{proto::cbor::req(&HandshakeFinish::noise, "noise")}; }
};

struct HostVerdict {
    std::uint16_t version = 0;
    // Empty when the host accepts the controller.
    std::optional<VerdictRefusal> refusal;

    static constexpr std::string_view name = "HostVerdict";
    static auto fields() {
        using namespace proto::cbor;
        return std::tuple{req(&HostVerdict::version, "version"), opt(&HostVerdict::refusal, "refusal")};
    }
};

}  // namespace tovrick::link
