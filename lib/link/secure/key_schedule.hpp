#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "link/secure/noise_handshake.hpp"
#include "link/secure/opener.hpp"
#include "link/secure/sealer.hpp"

namespace tovrick::link {

// What a completed Noise handshake yields, before the session keys are derived.
struct HandshakeOutcome {
    std::string safety;         // six digits as "ddd-ddd"
    std::uint32_t initiator;    // 1 on the controller, 0 on the host
    Key32 k1;                   // initiator to responder
    Key32 k2;                   // responder to initiator
    std::array<std::uint8_t, 32> hash;
    PublicKey peer_key;
};

// One direction pair of one purpose: our opener and our sealer.
struct ChannelKeys {
    Opener opener;
    Sealer sealer;
};

inline constexpr std::size_t video_stream_count = 4;

struct SessionKeys {
    ChannelKeys bulk;
    ChannelKeys audio;
    ChannelKeys control_datagram;
    PublicKey peer_key;
    Key32 files_send;  // raw; one key per fetch comes from derive_subkey
    Key32 files_recv;
    std::string safety;
    std::array<ChannelKeys, video_stream_count> video;
    ChannelKeys control;
};

// Split keys, handshake hash, peer key and safety code of a finished handshake.
Result<HandshakeOutcome> finish_handshake(const NoiseHandshake& noise, std::uint32_t initiator);

// The safety code of a 64-bit value: v mod 1000000 as two zero-padded groups of three.
std::string format_safety_code(std::uint64_t value);

// A directional ChaCha20-Poly1305 key: the sending key of each side comes from the
// Split key of its own direction, the receiving key from the other.
Key32 hkdf_derive_key32(const HandshakeOutcome& outcome, bool send, std::string_view label);

// Every directional key of the session; every sealer starts at counter 0.
SessionKeys derive_session_subkeys(HandshakeOutcome&& outcome);

// One file-fetch key from a raw files key and the fetch number.
Key32 derive_subkey(const Key32& base, std::uint32_t number);

}  // namespace tovrick::link
