#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "link/secure/noise_crypto.hpp"
#include "link/secure/secret.hpp"

namespace tovrick::link {

using PublicKey = std::array<std::uint8_t, 32>;

enum class NoisePattern : std::uint8_t { IK, XX, XXpsk3 };

struct NoiseParams {
    NoisePattern pattern;
    std::string_view protocol_name;
};

// The Noise parameters of handshake pattern 0 (IK), 1 (XX) or 2 (XXpsk3).
Result<NoiseParams> select_noise_params(std::uint32_t pattern);

// A Noise cipher state: key and nonce, ChaChaPoly with the Noise nonce layout.
class NoiseCipher {
public:
    NoiseCipher() = default;
    explicit NoiseCipher(const Key32& key) : key_(key), has_key_(true) {}

    bool has_key() const noexcept { return has_key_; }
    // Appends the ciphertext (with tag, or the plaintext while there is no key).
    Result<void> encrypt_with_ad(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                 std::vector<std::uint8_t>& out);
    Result<std::vector<std::uint8_t>> decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                      std::span<const std::uint8_t> ciphertext);

private:
    Key32 key_;
    std::uint64_t nonce_ = 0;
    bool has_key_ = false;
};

struct NoiseSetup {
    NoiseParams params;
    bool initiator = false;
    Key32 local_static;
    std::optional<PublicKey> remote_static;  // the responder's key, for the IK initiator
    std::vector<std::uint8_t> prologue;
    std::optional<Key32> psk;
    std::optional<Key32> ephemeral;  // fixed ephemeral for known-answer tests; random otherwise
};

// The handshake state machine of one side for the IK, XX and XXpsk3 patterns.
class NoiseHandshake {
public:
    static Result<NoiseHandshake> create(NoiseSetup setup);

    // The pre-shared key of the psk3 modifier; may arrive after construction.
    void set_psk(const Key32& psk) { psk_ = psk; }

    // Appends the next handshake message carrying `payload`; fails when it would exceed `max_len`.
    Result<void> write_message(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out,
                               std::size_t max_len = max_message_len);
    // Reads the next handshake message and returns its payload.
    Result<std::vector<std::uint8_t>> read_message(std::span<const std::uint8_t> message);

    bool finished() const noexcept { return step_ == message_count(); }
    bool is_initiator() const noexcept { return initiator_; }
    const noise_crypto::Digest& handshake_hash() const noexcept { return h_; }
    const std::optional<PublicKey>& remote_static() const noexcept { return rs_; }
    // The raw keys of the Noise Split: initiator-to-responder first.
    std::pair<Key32, Key32> split() const;

    static constexpr std::size_t max_message_len = 65535;

private:
    enum class Token : std::uint8_t { e, s, ee, es, se, ss, psk };

    NoiseHandshake() = default;
    std::size_t message_count() const noexcept;
    std::span<const Token> tokens_of(std::size_t message) const noexcept;
    bool psk_mode() const noexcept { return params_.pattern == NoisePattern::XXpsk3; }
    bool our_turn() const noexcept { return (step_ % 2 == 0) == initiator_; }

    void mix_hash(std::span<const std::uint8_t> data);
    void mix_key(std::span<const std::uint8_t> input);
    void mix_key_and_hash(std::span<const std::uint8_t> input);
    // The DH tokens and psk: secrets that both sides mix into the chaining key.
    Result<void> mix_secret(Token token);
    Result<void> encrypt_and_hash(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
    Result<std::vector<std::uint8_t>> decrypt_and_hash(std::span<const std::uint8_t> ciphertext);

    NoiseParams params_{};
    bool initiator_ = false;
    std::size_t step_ = 0;
    noise_crypto::Digest h_{};
    Key32 ck_;
    NoiseCipher cipher_;
    Key32 s_;
    PublicKey s_pub_{};
    std::optional<Key32> e_;
    PublicKey e_pub_{};
    std::optional<Key32> fixed_ephemeral_;
    std::optional<PublicKey> rs_;
    std::optional<PublicKey> re_;
    std::optional<Key32> psk_;
};

}  // namespace tovrick::link
