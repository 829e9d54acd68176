/*
 * Pins the wire form of the requests to and the messages from the server, the choice of a common
 * version, and the printed form of messages. Golden tests compare hex and value in both
 * directions, with a third argument where writing gives other bytes. Decoding ends in a message,
 * an unknown-number outcome or an error, and the error tests check index, path and byte position.
 * One fixed secret runs through the tests, so the printing test can look for its bytes.
 */
#include <gtest/gtest.h>

#include "proto/server_msg.hpp"
#include "wire_test_support.hpp"

namespace tovrick::proto {
namespace {

using namespace testing_wire;

const Secret16 kSecret = filled<16>(0xab);
// 50 opens a string of 16 bytes (0x40 + 16). It can be appended without a space, since hex parsing
// ignores spaces.
const std::string kSecretHex = "50 abababababababababababababababab";

TEST(ServerMsgGolden, AddressesAndRequests) {
    expect_reads<SocketAddr>("82 00 82 44 c0000201 19 01bb", SocketAddrV4{{192, 0, 2, 1}, 443});
    expect_reads<SocketAddr>("82 01 82 50 20010db8000000000000000000000001 00",
                             SocketAddrV6{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0});
    expect_reads<IpAddr>("82 00 44 7f000001", Ipv4Addr{{127, 0, 0, 1}});

    expect_reads<ServerRequest>("82 03 80", server_request::ReleaseCode{});
    expect_reads<ServerRequest>("82 01 83 f6 f5 f4", server_request::Register{std::nullopt, true, false});
    // The code and the secret form one optional pair: both in an inner array of two, or a single
    // null as in the row above.
    expect_reads<ServerRequest>("82 01 83 82 1a 075bcd15" + kSecretHex + " f4 f5",
                                server_request::Register{std::pair{123456789u, kSecret}, false, true});
    // Without a resume token, null stands in the middle and init still follows.
    expect_reads<ServerRequest>("82 02 84 01 1a 075bcd15 f6 42 0102",
                                server_request::Connect{1, 123456789, std::nullopt, {1, 2}});
    expect_reads<ServerRequest>("82 04 81" + kSecretHex, server_request::Rekey{kSecret});

    Bytes frame;
    // The frame starts with the body length, little-endian and without itself: 82 03 80 is 3
    // bytes, hence 03 00 00 00.
    encode_server_request_frame(frame, server_request::ReleaseCode{});
    EXPECT_EQ(testing_hex::hex(frame), normal_hex("03 00 00 00 82 03 80"));

    expect_reads("87 0a 00 61 68 61 6c 0a 0a 01", make_client_hello(PeerRole(PeerRoleValue::host), "h", "l"));
}

TEST(ServerMsgGolden, Messages) {
    expect_reads<ServerMsg>("82 01 82 1a 075bcd15" + kSecretHex, server_msg::Registered{123456789, kSecret});
    // Only req_id, or a null grant: neither grant nor error.
    expect_reads<ServerMsg>("82 02 81 07", server_msg::ConnectResult{7, std::nullopt, std::nullopt});
    expect_reads<ServerMsg>("82 02 82 07 f6", server_msg::ConnectResult{7, std::nullopt, std::nullopt}, "82 02 81 07");
    // A reason from a newer server is kept.
    expect_reads<ServerMsg>("82 02 83 07 f6 07", server_msg::ConnectResult{7, std::nullopt, ConnectError::from_wire(7)});
    const SessionGrant grant{2, "pc", "os", kSecret, SocketAddrV4{{10, 0, 0, 1}, 80}};
    // The grant is a nested array of five, and its last item is a socket address with an array of
    // its own. Port 80 takes two bytes, 18 50, as it is above 23.
    expect_reads<ServerMsg>("82 02 82 07 85 02 62 7063 62 6f73" + kSecretHex + " 82 00 82 44 0a000001 18 50",
                            server_msg::ConnectResult{7, grant, std::nullopt});
    expect_reads<ServerMsg>("82 03 84 05 82 61 63 82 00 44 c0000201 82 00 82 44 c0000201 19 1f90 43 010203",
                            server_msg::Incoming{5, Peer{"c", Ipv4Addr{{192, 0, 2, 1}}},
                                                 SocketAddrV4{{192, 0, 2, 1}, 8080}, {1, 2, 3}});
    expect_reads<ServerMsg>("82 04 81 19 0100", server_msg::HostOnline{256});
    expect_reads<ServerMsg>("82 05 81" + kSecretHex, server_msg::Rekeyed{kSecret});
}

// The position is the start of the array that lacks the item: 2 for a payload, 4 for a record
// nested after one field, as with Peer::ip. An unknown address variant is an error here, unlike an
// unknown message number, because a required field cannot be left out.
TEST(ServerMsgErrors, PathsAndPositions) {
    expect_errors({
        {decode_error<ServerMsg>, "82 01 81 05", missing(1, "ServerMsg::Registered::secret", 2)},
        {decode_error<ServerMsg>, "82 01 80", missing(0, "ServerMsg::Registered::code", 2)},
        {decode_error<ServerMsg>, "82 02 80", missing(0, "ServerMsg::ConnectResult::req_id", 2)},
        {decode_error<ServerMsg>, "82 03 83 05 82 61 63 82 00 44 c0000201 82 00 82 44 c0000201 00",
         missing(3, "ServerMsg::Incoming::init", 2)},
        {decode_error<ServerMsg>, "82 03 82 05 81 61 63", missing(1, "Peer::ip", 4)},
        {decode_error<ServerMsg>, "82 04 80", missing(0, "ServerMsg::HostOnline::code", 2)},
        {decode_error<ServerMsg>, "82 05 81 4f 000000000000000000000000000000",
         "decode error at position 3: byte slice length does not match expected array length"},
        {decode_error<ServerMsg>, "82 02 82 07 84 02 62 7063 62 6f73" + kSecretHex,
         missing(4, "SessionGrant::observed", 4)},
        {decode_error<SocketAddr>, "82 00 82 45 0102030405 01",
         "decode error at position 3: byte slice length does not match expected array length"},
        {decode_error<SocketAddr>, "82 00 81 44 01020304", missing(1, "SocketAddrV4::port", 2)},
        {decode_error<SocketAddr>, "82 02 82 44 01020304 01",
         "decode error at position 1: unknown enum variant 2 at position 1" + std::string(kNoSkipping)},
        {decode_error<IpAddr>, "82 01 44 01020304",
         "decode error at position 2: byte slice length does not match expected array length"},
        {decode_error<ServerHello>, "80", missing(0, "ServerHello::version", 0)},
        {decode_error<ServerMsg>, "83 01 80 00", "decode error at position 0: expected enum (2-element array)"},
    });
}

TEST(ServerMsg, UnknownVariantIsTheSkipOutcome) {
    const auto six = decode_server_msg(from_hex("82 06 81 01"));
    ASSERT_TRUE(std::holds_alternative<cbor::UnknownMessage>(six));
    EXPECT_EQ(std::get<cbor::UnknownMessage>(six).variant, 6);
    // Only the variant number decides on a skip; a known number with a missing field stays an
    // error.
    EXPECT_TRUE(std::holds_alternative<cbor::DecodeError>(decode_server_msg(from_hex("82 01 81 05"))));
}

TEST(ServerHello, VersionAgreement) {
    struct Case {
        std::uint16_t version;
        std::optional<std::uint16_t> min;
        std::optional<std::uint16_t> agreed;
    };
    // This side speaks 10. Version 11 is agreed on as 10 only if its minimum, here 9, allows it;
    // without a minimum the versions must be equal, and a minimum of 15 rules 10 out.
    for (const Case c : {Case{11, std::nullopt, std::nullopt}, Case{11, 9, 10}, Case{9, std::nullopt, std::nullopt},
                         Case{10, std::nullopt, 10}, Case{12, 15, std::nullopt}}) {
        const auto agreed = agree_version(ServerHello{c.version, std::nullopt, c.min, 0});
        if (c.agreed) {
            EXPECT_EQ(agreed, *c.agreed) << c.version;
        } else {
            // ASSERT has to come before error(), which may be called only when no value is held.
            ASSERT_FALSE(agreed.has_value()) << c.version;
            EXPECT_EQ(agreed.error(), (IncompatibleVersion{c.version, 10}));
        }
    }
    // Absent values stay absent and the later one reads as 0.
    expect_reads("81 0b", ServerHello{11, std::nullopt, std::nullopt, 0}, "84 0b f6 f6 00");
}

TEST(ServerMsg, DiagnosticFormShowsNoSecretBytes) {
    EXPECT_EQ(describe(server_msg::Registered{123456789, kSecret}),
              "Registered { code: 123456789, secret: <16 bytes> }");
    EXPECT_EQ(describe(server_msg::Rekeyed{kSecret}), "Rekeyed { secret: <16 bytes> }");
    EXPECT_EQ(describe(server_msg::Incoming{5, Peer{"c", Ipv4Addr{{192, 0, 2, 1}}}, SocketAddrV6{{}, 9}, {1, 2, 3}}),
              "Incoming { session_id: 5, peer: Peer { name: \"c\", ip: 192.0.2.1 }, observed: [::]:9, init: <3 bytes> }");
    const SessionGrant grant{2, "pc", "os", kSecret, SocketAddrV4{{10, 0, 0, 1}, 80}};
    const auto text = describe(server_msg::ConnectResult{7, grant, ConnectError(ConnectErrorValue::Busy)});
    EXPECT_EQ(text, "ConnectResult { req_id: 7, grant: SessionGrant { session_id: 2, host_name: \"pc\", host_os: "
                    "\"os\", resume: <16 bytes>, observed: 10.0.0.1:80 }, error: 2 }");
    // The secret is ab repeated, so a hex dump of it would show here. The other texts of this
    // message must stay free of these two letters.
    EXPECT_EQ(text.find("ab"), std::string::npos);
}

}  // namespace
}  // namespace tovrick::proto
