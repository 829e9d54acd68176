/*
 * Plain records for the control datagrams, grouped into one variant for each direction. fields()
 * lists a record's members in their encoded order, and wire holds the number that tells the
 * alternatives of one variant apart.
 */
#pragma once

// The control datagram bodies as the session protocol defines them, for these tests;
// the protocol library carries the production records.

#include <cstdint>
#include <variant>

#include "proto/cbor_codec.hpp"

namespace tovrick::link::test {

using proto::cbor::def_omit;
using proto::cbor::req;

// Has no wire number, as it is a field inside Report and not an alternative of a variant.
struct VideoReport {
    std::uint32_t frames = 0;
    std::uint32_t stalled = 0;
    static constexpr std::string_view name = "VideoReport";
    static auto fields() { return std::tuple{req(&VideoReport::frames, "frames"), req(&VideoReport::stalled, "stalled")}; }
};
struct Ping {
    std::uint64_t t = 0;
    static constexpr std::int64_t wire = 0;
    static constexpr std::string_view name = "Ping";
    static auto fields() { return std::tuple{req(&Ping::t, "t")}; }
};
struct Ack {
    std::uint32_t seq = 0;
    std::uint64_t arrived = 0;
    std::uint8_t stream = 0;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view name = "Ack";
    // stream must stay last: it is left out when 0, and a field after it would then move up a
    // place. So [7, 1000] means stream 0 and [7, 1000, 2] means stream 2.
    static auto fields() {
        return std::tuple{req(&Ack::seq, "seq"), req(&Ack::arrived, "arrived"), def_omit(&Ack::stream, "stream")};
    }
};
struct Echo {
    std::uint64_t t = 0;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view name = "Echo";
    static auto fields() { return std::tuple{req(&Echo::t, "t")}; }
};
struct Lost {
    std::uint32_t decoded = 0;
    std::uint8_t stream = 0;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view name = "Lost";
    static auto fields() { return std::tuple{req(&Lost::decoded, "decoded"), def_omit(&Lost::stream, "stream")}; }
};
struct Report {
    // Nested as an array of its own: 30 frames and 2 stalled on stream 0 give [4, [[30, 2]]].
    VideoReport report;
    std::uint8_t stream = 0;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view name = "Report";
    static auto fields() { return std::tuple{req(&Report::report, "report"), def_omit(&Report::stream, "stream")}; }
};
using ControllerDatagram = std::variant<Ping, Ack, Echo, Lost, Report>;

// Numbers start again at 0 in this direction, so Pong shares 0 with Ping and a reader must know
// which variant to expect.
struct Pong {
    std::uint64_t t = 0;
    static constexpr std::int64_t wire = 0;
    static constexpr std::string_view name = "Pong";
    static auto fields() { return std::tuple{req(&Pong::t, "t")}; }
};
struct Probe {
    std::uint64_t t = 0;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view name = "Probe";
    static auto fields() { return std::tuple{req(&Probe::t, "t")}; }
};
using HostDatagram = std::variant<Pong, Probe>;

}  // namespace tovrick::link::test

// A std::variant has no name member as the structs do, so this specialization supplies it; it must
// be declared before the first use for this type.
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::link::test::ControllerDatagram> =
    "ControllerDatagram";
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::link::test::HostDatagram> = "HostDatagram";
