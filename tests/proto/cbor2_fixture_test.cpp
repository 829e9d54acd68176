// Messages built by an independent encoder (Python's cbor2) from the field lists must
// decode to the values we expect, so that a fault shared by our encoder and decoder
// still shows.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "proto/controller_msg.hpp"
#include "proto/handshake.hpp"
#include "proto/host_msg.hpp"
#include "proto/server_msg.hpp"
#include "wire_test_support.hpp"

namespace tovrick::proto {
namespace {

using namespace testing_wire;

std::map<std::string, std::string> load_fixtures() {
    const std::string command =
        "/usr/bin/python3 " TOVRICK_SOURCE_DIR "/tests/proto/fixtures/wire_fixtures.py 2>/dev/null";
    std::map<std::string, std::string> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
    ::pclose(pipe);
    std::istringstream lines(text);
    std::string name, hex;
    while (lines >> name >> hex) out[name] = hex;
    return out;
}

template <class T>
void expect_fixture(const std::map<std::string, std::string>& fixtures, const std::string& name, const T& expected) {
    SCOPED_TRACE(name);
    const auto it = fixtures.find(name);
    ASSERT_NE(it, fixtures.end());
    const auto decoded = cbor::decode<T>(from_hex(it->second));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_TRUE(*decoded == expected);
}

// The host's requests must come out byte for byte as cbor2 writes the same fields.
TEST(Cbor2Fixtures, HostRequestsEncodeAsCbor2Does) {
    const auto fixtures = load_fixtures();
    if (fixtures.empty()) GTEST_SKIP() << "python3 with cbor2 is not available";
    const Secret16 secret = filled<16>(0xab);
    const std::pair<std::string, ServerRequest> cases[] = {
        {"Register", server_request::Register{std::pair{123456789u, secret}, true, false}},
        {"RegisterRekey", server_request::Register{std::pair{123456789u, secret}, false, true}},
        {"RegisterFresh", server_request::Register{std::nullopt, true, false}},
        {"ReleaseCode", server_request::ReleaseCode{}},
        {"Rekey", server_request::Rekey{secret}},
    };
    for (const auto& [name, request] : cases) {
        SCOPED_TRACE(name);
        Bytes frame;
        encode_server_request_frame(frame, request);
        ASSERT_GE(frame.size(), 4u);
        EXPECT_EQ(testing_hex::hex(Bytes(frame.begin() + 4, frame.end())), fixtures.at(name));
    }
}

TEST(Cbor2Fixtures, EveryTopLevelMessageDecodes) {
    const auto fixtures = load_fixtures();
    if (fixtures.empty()) GTEST_SKIP() << "python3 with cbor2 is not available";

    const Secret16 secret = filled<16>(0xab);
    std::array<std::uint8_t, 16> seq{};
    for (std::size_t i = 0; i < seq.size(); ++i) seq[i] = static_cast<std::uint8_t>(i);
    const SocketAddr v4 = SocketAddrV4{{192, 0, 2, 1}, 443};
    const QualitySettings quality{60, 8000, 1080, true, Codec(CodecValue::H264), false};

    expect_fixture(fixtures, "ClientHello", make_client_hello(PeerRole(PeerRoleValue::controller), "tech-pc", "Linux"));
    expect_fixture<ServerRequest>(fixtures, "Register", server_request::Register{std::pair{123456789u, secret}, true, false});
    expect_fixture<ServerRequest>(fixtures, "Connect", server_request::Connect{7, 987654321, std::nullopt, {1, 2, 3}});
    expect_fixture<ServerRequest>(fixtures, "ReleaseCode", server_request::ReleaseCode{});
    expect_fixture<ServerRequest>(fixtures, "Rekey", server_request::Rekey{secret});
    expect_fixture<ServerMsg>(fixtures, "Registered", server_msg::Registered{123456789, secret});
    expect_fixture<ServerMsg>(fixtures, "ConnectResult",
                              server_msg::ConnectResult{7, SessionGrant{1ull << 40, "host", "Windows 11", secret, v4},
                                                        std::nullopt});
    expect_fixture<ServerMsg>(fixtures, "Incoming",
                              server_msg::Incoming{5, Peer{"tech", Ipv6Addr{seq}}, SocketAddrV6{seq, 9}, {0xaa}});
    expect_fixture<ServerMsg>(fixtures, "HostOnline", server_msg::HostOnline{123456789});
    expect_fixture<ServerMsg>(fixtures, "Rekeyed", server_msg::Rekeyed{secret});
    expect_fixture(fixtures, "HandshakeInit",
                   HandshakeInit{HandshakePattern(HandshakePatternValue::Pairing), Bytes{1, 2}, {3}});
    expect_fixture(fixtures, "HandshakeReply", HandshakeReply{std::nullopt, Bytes{4}, Bytes{5}, Bytes{6}});
    expect_fixture(fixtures, "ControllerIntro",
                   ControllerIntro{1, "tech", "Linux", quality, true, {StreamView{0, 720}, StreamView{1, 0}}, false,
                                   SessionMode::ViewOnly});
    expect_fixture(fixtures, "HostHello",
                   HostHello{"host",
                             "Windows 11",
                             "1.2.3",
                             {DisplayInfo{0, "A", -1920, 0, 1920, 1080, true},
                              DisplayInfo{1, "B", 0, -1080, 2560, 1440, false}},
                             1,
                             {Codec(CodecValue::H264), Codec(CodecValue::H265), Codec(CodecValue::AV1), Codec::from_wire(9)},
                             Platform(PlatformValue::windows),
                             false,
                             {SystemAction(SystemActionValue::lockScreen), SystemAction(SystemActionValue::volumeUp)},
                             {1},
                             4});

    // Our encoder writes the same bytes for the same values.
    EXPECT_EQ(testing_hex::hex(cbor::to_bytes(ServerMsg{server_msg::Registered{123456789, secret}})),
              fixtures.at("Registered"));
    EXPECT_EQ(testing_hex::hex(encode_handshake_init(HandshakePattern(HandshakePatternValue::Pairing), Bytes{1, 2}, {3})),
              fixtures.at("HandshakeInit"));
}

}  // namespace
}  // namespace tovrick::proto
