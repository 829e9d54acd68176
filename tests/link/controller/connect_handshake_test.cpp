#include <gtest/gtest.h>

#include "link/controller/connect_handshake.hpp"
#include "link/secure/noise_crypto.hpp"

namespace tovrick::link::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

const ControllerIdentity kAlice{Key32{}, "Alice", "Linux"};

call::Connect base_request() {
    call::Connect request;
    request.code = "123456789";
    request.settings = proto::QualitySettings{30, 4000, 0, true, proto::CodecValue::H264, false};
    request.view = {proto::StreamView{0, 1080}};
    return request;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Array header, version 1, "Alice", "Linux".
const Bytes kHead6 = {0x86, 0x01, 0x65, 'A', 'l', 'i', 'c', 'e', 0x65, 'L', 'i', 'n', 'u', 'x'};
const Bytes kSettings = {0x85, 0x18, 0x1e, 0x19, 0x0f, 0xa0, 0x00, 0xf5, 0x00};  // 30 fps, 4000 kbps, adaptive, H.264
const Bytes kNoAudioOneView = {0xf4, 0x81, 0x82, 0x00, 0x19, 0x04, 0x38};      // [[0, 1080]]

Bytes with_length(Bytes head, std::uint8_t array_header) {
    head[0] = array_header;
    return head;
}

TEST(ControllerIntro, EncodesModesPrivacyAndClampedSettingsExactly) {
    struct Case {
        const char* name;
        std::function<void(call::Connect&)> change;
        Bytes expected;
    };
    const Case cases[] = {
        {"nothing asked", [](call::Connect&) {}, concat({kHead6, kSettings, kNoAudioOneView})},
        {"privacy alone", [](call::Connect& r) { r.privacy = true; },
         concat({with_length(kHead6, 0x87), kSettings, kNoAudioOneView, {0xf5}})},
        {"view only drops privacy", [](call::Connect& r) { r.privacy = r.view_only = true; },
         concat({with_length(kHead6, 0x88), kSettings, kNoAudioOneView, {0xf4, 0x03}})},
        {"terminal", [](call::Connect& r) { r.terminal = true; },
         concat({with_length(kHead6, 0x88), kSettings, kNoAudioOneView, {0xf4, 0xf5}})},
        {"application", [](call::Connect& r) { r.application = true; },
         concat({with_length(kHead6, 0x88), kSettings, kNoAudioOneView, {0xf4, 0x02}})},
        {"cursor drawn", [](call::Connect& r) { r.settings.draw_cursor = true; },
         concat({kHead6, {0x86, 0x18, 0x1e, 0x19, 0x0f, 0xa0, 0x00, 0xf5, 0x00, 0xf5}, kNoAudioOneView})},
        {"low values raised",
         [](call::Connect& r) {
             r.settings.fps = 0;
             r.settings.bitrate_kbps = 50;
             r.settings.codec = proto::Codec::from_wire(7);
         },
         concat({kHead6, {0x85, 0x01, 0x18, 0x64, 0x00, 0xf5, 0x00}, kNoAudioOneView})},
        {"high values lowered",
         [](call::Connect& r) {
             r.settings.fps = 250;
             r.settings.bitrate_kbps = 200000;
             r.settings.codec = proto::CodecValue::AV1;
         },
         concat({kHead6, {0x85, 0x18, 0x78, 0x1a, 0x00, 0x01, 0x86, 0xa0, 0x00, 0xf5, 0x02}, kNoAudioOneView})},
        {"five views keep four",
         [](call::Connect& r) {
             r.audio = true;
             r.view.assign(5, proto::StreamView{1, 0});
         },
         concat({kHead6, kSettings, {0xf5, 0x84, 0x82, 0x01, 0x00, 0x82, 0x01, 0x00, 0x82, 0x01, 0x00, 0x82, 0x01, 0x00}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = base_request();
        c.change(request);
        auto intro = controller_intro(kAlice, request);
        ASSERT_TRUE(intro);
        EXPECT_EQ(proto::encode_controller_intro(*intro), c.expected);
    }
}

TEST(ControllerIntro, RefusesTwoModesAtOnce) {
    const std::vector<std::function<void(call::Connect&)>> pairs = {
        [](call::Connect& r) { r.terminal = r.application = true; },
        [](call::Connect& r) { r.terminal = r.view_only = true; },
        [](call::Connect& r) { r.application = r.view_only = true; },
        [](call::Connect& r) { r.terminal = r.application = r.view_only = true; },
    };
    for (const auto& set : pairs) {
        auto request = base_request();
        set(request);
        auto intro = controller_intro(kAlice, request);
        ASSERT_FALSE(intro);
        EXPECT_EQ(intro.error(), Problem::failed("conflicting session modes"));
    }
}

TEST(ConnectHandshake, TheFirstMessageCarriesThePatternAndOnlyWithPairingTheSpake2Message) {
    const auto host_key = noise_crypto::x25519_public(Key32{});
    const auto intro_size = proto::encode_controller_intro(*controller_intro(kAlice, base_request())).size();
    struct Case {
        const char* name;
        ConnectTarget target;
        Bytes prefix;            // up to the noise field's byte string header
        // e; IK adds the sealed static key and the sealed intro, XXpsk3 the tag of its empty payload
        std::size_t noise_size;
    };
    const Case cases[] = {
        {"IK", {123456789, std::nullopt, host_key}, {0xa2, 0x00, 0x00, 0x02}, 32 + 48 + intro_size + 16},
        {"XX", {123456789, std::nullopt, std::nullopt}, {0xa2, 0x00, 0x01, 0x02}, 32},
        {"XXpsk3, the saved key unused", {123456789, "246810", host_key}, {0xa3, 0x00, 0x02, 0x01, 0x58, 0x21, 0x41}, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pending = begin_connect_handshake(kAlice, base_request(), c.target);
        ASSERT_TRUE(pending);
        const Bytes& init = pending->init();
        ASSERT_GE(init.size(), c.prefix.size());
        EXPECT_EQ(Bytes(init.begin(), init.begin() + static_cast<std::ptrdiff_t>(c.prefix.size())), c.prefix);
        const std::size_t noise_at = init.size() - c.noise_size;
        const Bytes noise_header = c.noise_size < 256 ? Bytes{0x58, static_cast<std::uint8_t>(c.noise_size)}
                                                      : Bytes{0x59, static_cast<std::uint8_t>(c.noise_size >> 8),
                                                              static_cast<std::uint8_t>(c.noise_size)};
        EXPECT_EQ(Bytes(init.begin() + static_cast<std::ptrdiff_t>(noise_at - noise_header.size()),
                        init.begin() + static_cast<std::ptrdiff_t>(noise_at)),
                  noise_header);
        // Map header, pattern, noise key and header, the noise; with pairing its 33 bytes too.
        const std::size_t pairing = c.target.pairing ? 1 + 2 + 33 : 0;
        EXPECT_EQ(init.size(), 1 + 2 + pairing + 1 + noise_header.size() + c.noise_size);
    }
}

TEST(ConnectHandshake, AnIntroThatMakesTheFirstMessageTooLargeIsRefused) {
    auto request = base_request();
    ControllerIdentity wordy = kAlice;
    wordy.name.assign(16384, 'n');
    auto pending = begin_connect_handshake(wordy, request, {123456789, std::nullopt, noise_crypto::x25519_public(Key32{})});
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error(), Problem::failed("the handshake message is too large"));
}

}  // namespace
}  // namespace tovrick::link::test
