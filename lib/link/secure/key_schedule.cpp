/*
 * Turns a finished Noise handshake into the session's keys. finish_handshake collects the two
 * split keys, the transcript hash and the safety code; derive_session_subkeys then runs HKDF once
 * per purpose and direction, with the hash as salt and a label as info. Both ends must use the
 * same labels, or their keys won't match.
 */
#include "link/secure/key_schedule.hpp"

#include <cstdio>

#include "link/secure/hkdf_sha256.hpp"
#include "link/secure/labels.hpp"
#include "link/secure/text_bytes.hpp"

namespace tovrick::link {
namespace {

const Key32& split_key(const HandshakeOutcome& outcome, bool send) {
    // The controller (1) sends with k1 and receives with k2. The host (0) gets the reverse: send
    // is true, the comparison is false, so it sends with k2.
    return send == (outcome.initiator == 1) ? outcome.k1 : outcome.k2;
}

ChannelKeys channel(const HandshakeOutcome& outcome, std::string_view label, ReplayMode mode) {
    return ChannelKeys{Opener(hkdf_derive_key32(outcome, false, label), mode),
                       Sealer(hkdf_derive_key32(outcome, true, label))};
}

ChannelKeys video_channel(const HandshakeOutcome& outcome, std::size_t stream) {
    // Stream 0 uses the bare label, while stream 2 uses "tovrick video/2".
    if (stream == 0) return channel(outcome, labels::video, ReplayMode::Window);
    std::string label(labels::video);
    label += labels::video_stream_separator;
    label += std::to_string(stream);
    return channel(outcome, label, ReplayMode::Window);
}

Key32 files_key(const HandshakeOutcome& outcome, bool send) {
    Key32 key;
    hkdf_sha256(outcome.hash, split_key(outcome, send).bytes, bytes_of(labels::files), key.bytes);
    return key;
}

}  // namespace

std::string format_safety_code(std::uint64_t value) {
    // 1234567 becomes 234567 and prints as "234-567"; 42 prints as "000-042".
    const auto code = static_cast<unsigned>(value % 1000000);
    char text[8];
    std::snprintf(text, sizeof text, "%03u-%03u", code / 1000, code % 1000);
    return text;
}

Result<HandshakeOutcome> finish_handshake(const NoiseHandshake& noise, std::uint32_t initiator) {
    if (!noise.remote_static()) return fail("the peer has no static key");
    auto [k1, k2] = noise.split();
    const auto& hash = noise.handshake_hash();
    std::array<std::uint8_t, 32> safety_bytes{};
    // Only the shared hash goes in, with no directional key, so both ends compute the same code.
    hkdf_sha256(hash, hash, bytes_of(labels::safety_code), safety_bytes);
    std::uint64_t value = 0;
    // Reads the first eight bytes as little-endian: 01 02 followed by zeros gives 513.
    for (int i = 7; i >= 0; --i) value = (value << 8) | safety_bytes[static_cast<std::size_t>(i)];
    return HandshakeOutcome{format_safety_code(value), initiator, k1, k2, hash, *noise.remote_static()};
}

Key32 hkdf_derive_key32(const HandshakeOutcome& outcome, bool send, std::string_view label) {
    Key32 key;
    hkdf_sha256(outcome.hash, split_key(outcome, send).bytes, bytes_of(label), key.bytes);
    return key;
}

SessionKeys derive_session_subkeys(HandshakeOutcome&& outcome) {
    // Strict replay mode goes to bulk and control, Window to audio, video and control datagrams.
    // Moving the safety text out is harmless to the later channels, which don't read it.
    return SessionKeys{
        .bulk = channel(outcome, labels::bulk, ReplayMode::Strict),
        .audio = channel(outcome, labels::audio, ReplayMode::Window),
        .control_datagram = channel(outcome, labels::control_datagram, ReplayMode::Window),
        .peer_key = outcome.peer_key,
        .files_send = files_key(outcome, true),
        .files_recv = files_key(outcome, false),
        .safety = std::move(outcome.safety),
        .video = {video_channel(outcome, 0), video_channel(outcome, 1), video_channel(outcome, 2),
                  video_channel(outcome, 3)},
        .control = channel(outcome, labels::control, ReplayMode::Strict),
    };
}

Key32 derive_subkey(const Key32& base, std::uint32_t number) {
    std::string info(labels::file_fetch);
    // Fetch 7 uses the info "tovrick file-fetch/7", so each number gets its own key.
    info += std::to_string(number);
    Key32 key;
    hkdf_sha256(base.bytes, base.bytes, bytes_of(info), key.bytes);
    return key;
}

}  // namespace tovrick::link
