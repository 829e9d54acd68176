/*
 * Builds and reads control datagrams: a 9-byte clear header followed by a sealed CBOR record.
 * Sending runs from a message through encode_control_datagram, which writes header and body and
 * checks the size, to a Sealer that seals the body in the same buffer. Receiving takes the
 * opposite path through an Opener and yields a message or nothing. Each direction has its own
 * variant and the wire numbers of the two overlap, so the reader must know which side sent the
 * bytes.
 */
#pragma once

// The small sealed control datagrams of a session: probes, acknowledgements, losses
// and video reports.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "record_fields.hpp"
#include "sealing.hpp"

namespace tovrick::proto {

// This is also the offset at which sealing starts, so a change here must match the bytes that
// encode_control_datagram writes.
inline constexpr std::size_t kDatagramHeaderSize = 9;  // session id (u64 LE), kind byte
// The kind sits at index 8, outside the sealed part, so it can be read before anything is opened.
inline constexpr std::uint8_t kAudioDatagramKind = 0;
inline constexpr std::uint8_t kControlDatagramKind = 1;
// Counts the header too, which leaves at most 976 - 9 = 967 bytes for the encoded body.
inline constexpr std::size_t kControlDatagramPlainMax = 976;
// Sealing adds 24 bytes: 976 + 24 = 1000.
inline constexpr std::size_t kControlDatagramMax = kControlDatagramPlainMax + kSealOverhead;  // 1000

// Has no wire number because it is not a message of its own; it travels nested inside Report.
struct VideoReport {
    std::uint32_t frames = 0;
    std::uint32_t stalled = 0;
    static constexpr std::string_view type_name = "VideoReport";
    static auto fields() { return std::tuple{req(&VideoReport::frames, "frames"), req(&VideoReport::stalled, "stalled")}; }
    bool operator==(const VideoReport&) const = default;
};

namespace controller_datagram {
struct Ping {
    std::uint64_t t = 0;
    static constexpr std::int64_t wire = 0;
    static constexpr std::string_view type_name = "Ping";
    static auto fields() { return std::tuple{req(&Ping::t, "t")}; }
    bool operator==(const Ping&) const = default;
};
struct Ack {
    std::uint32_t seq = 0;
    std::uint64_t arrived = 0;
    std::uint8_t stream = 0;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Ack";
    static auto fields() {
        // stream comes last and has a default, so a sender using stream 0 need not set it.
        return std::tuple{req(&Ack::seq, "seq"), req(&Ack::arrived, "arrived"), def_omit(&Ack::stream, "stream")};
    }
    bool operator==(const Ack&) const = default;
};
struct Echo {
    std::uint64_t t = 0;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "Echo";
    static auto fields() { return std::tuple{req(&Echo::t, "t")}; }
    bool operator==(const Echo&) const = default;
};
struct Lost {
    std::uint32_t decoded = 0;
    std::uint8_t stream = 0;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "Lost";
    static auto fields() { return std::tuple{req(&Lost::decoded, "decoded"), def_omit(&Lost::stream, "stream")}; }
    bool operator==(const Lost&) const = default;
};
struct Report {
    VideoReport report;
    std::uint8_t stream = 0;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "Report";
    static auto fields() { return std::tuple{req(&Report::report, "report"), def_omit(&Report::stream, "stream")}; }
    bool operator==(const Report&) const = default;
};
}  // namespace controller_datagram

using ControllerDatagram = std::variant<controller_datagram::Ping, controller_datagram::Ack, controller_datagram::Echo,
                                        controller_datagram::Lost, controller_datagram::Report>;

namespace host_datagram {
struct Pong {
    std::uint64_t t = 0;
    static constexpr std::int64_t wire = 0;
    static constexpr std::string_view type_name = "Pong";
    static auto fields() { return std::tuple{req(&Pong::t, "t")}; }
    bool operator==(const Pong&) const = default;
};
// Wire number 1 means Probe only in this direction; among the controller's datagrams it is Ack.
struct Probe {
    std::uint64_t t = 0;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Probe";
    static auto fields() { return std::tuple{req(&Probe::t, "t")}; }
    bool operator==(const Probe&) const = default;
};
}  // namespace host_datagram

using HostDatagram = std::variant<host_datagram::Pong, host_datagram::Probe>;

// Header and body of any datagram body type, before sealing; fails with "datagram
// payload too large" above 976 bytes.
template <class Datagram>
Result<Bytes> encode_control_datagram(std::uint64_t session_id, const Datagram& datagram) {
    Bytes buffer;
    // A starting capacity, not a limit; a longer body makes the buffer grow.
    buffer.reserve(64);
    // Lowest byte first: id 0x0102030405060708 is written as 08 07 06 05 04 03 02 01.
    for (std::size_t i = 0; i < 8; ++i) buffer.push_back(static_cast<std::uint8_t>(session_id >> (8 * i)));
    buffer.push_back(kControlDatagramKind);
    // The writer appends to the same buffer, so the body lands right behind the header without a
    // copy.
    cbor::Writer w(buffer);
    cbor::encode(w, datagram);
    // The size is known only after encoding. Exactly 976 bytes pass and 977 fail.
    if (buffer.size() > kControlDatagramPlainMax) return fail("datagram payload too large");
    return buffer;
}

// The result is still unsealed; the build functions below give the bytes to send.
Result<Bytes> encode_controller_datagram(std::uint64_t session_id, const ControllerDatagram& datagram);
Result<Bytes> encode_host_datagram(std::uint64_t session_id, const HostDatagram& datagram);

// A whole sealed datagram, ready to send: encoded, then sealed in place after the
// clear header.
template <class Datagram>
Result<Bytes> build_control_datagram(std::uint64_t session_id, const Datagram& datagram, Sealer& sealer) {
    auto buffer = encode_control_datagram(session_id, datagram);
    // An oversized message returns here, before the sealer is touched.
    if (!buffer) return buffer;
    // If sealing fails, the buffer is dropped and only the error leaves, so the caller never gets
    // a partly sealed datagram.
    if (auto sealed = sealer.seal_in_place(*buffer, kDatagramHeaderSize); !sealed) return std::unexpected(sealed.error());
    return buffer;
}

Result<Bytes> build_controller_datagram(std::uint64_t session_id, const ControllerDatagram& datagram, Sealer& sealer);
Result<Bytes> build_host_datagram(std::uint64_t session_id, const HostDatagram& datagram, Sealer& sealer);

// An opened body: the datagram, the unknown-message outcome or an error.
cbor::Outcome<ControllerDatagram> decode_controller_datagram(std::span<const std::uint8_t> body);
// Takes the body alone, without the 9-byte header.
cbor::Outcome<HostDatagram> decode_host_datagram(std::span<const std::uint8_t> body);

// A received datagram: nothing when it is no control datagram (too short, too long,
// another kind), does not open, does not decode or comes from a newer peer.
std::optional<ControllerDatagram> receive_controller_datagram(std::span<const std::uint8_t> datagram, Opener& opener);
// The empty result carries no reason, so a caller cannot tell a foreign kind from a failed
// opening.
std::optional<HostDatagram> receive_host_datagram(std::span<const std::uint8_t> datagram, Opener& opener);

}  // namespace tovrick::proto

// A specialization has to be declared before the first use that would instantiate the template, so
// it stays in this header beside the variant.
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::ControllerDatagram> =
    "ControllerDatagram";
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::HostDatagram> = "HostDatagram";
