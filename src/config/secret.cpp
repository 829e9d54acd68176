#include "config/secret.hpp"

#include <array>

#include "base/base64.hpp"
#include "base/white_space.hpp"
#include "platform/secret_store/secret_store.hpp"

namespace tovrick::config {

namespace {

constexpr std::array<std::string_view, 6> labels{
    "tovrick host private key",
    "tovrick code of pairing",
    "tovrick console private key",
    "tovrick code of saved device",
    "tovrick secret of control code",
    "tovrick technician sign in session",
};

constexpr bool same_prefix() {
    for (auto label : labels)
        if (label.substr(0, 8) != labels[0].substr(0, 8)) return false;
    return true;
}
static_assert(labels[0].size() == 24 && labels[1].size() == 23 && labels[2].size() == 27 && labels[3].size() == 28 &&
              labels[4].size() == 30);
static_assert(same_prefix());

constexpr std::string_view protect_sentence = "CryptProtectData";
constexpr std::string_view unprotect_sentence = "CryptUnprotectData (was config.toml copied from another computer?)";

}  // namespace

std::string_view secret_label(SecretPurpose purpose) noexcept { return labels[static_cast<std::size_t>(purpose)]; }

Result<SecretBytes> protect_secret(std::span<const std::uint8_t> data, SecretPurpose purpose, SecretDirection direction) {
    const auto label = secret_label(purpose);
    if (direction == SecretDirection::protect) {
        auto blob = platform::protect_data(data, label);
        if (!blob) return fail(protect_sentence, blob.error());
        return SecretBytes(std::move(*blob));
    }
    auto plain = platform::unprotect_data(data, label);
    if (!plain) return fail(unprotect_sentence, plain.error());
    return std::move(*plain);
}

Result<SecretBytes> unprotect_secret_b64(std::string_view stored, SecretPurpose purpose) {
    const auto blob = base64_decode(trim_white_space(stored));
    if (!blob) return std::unexpected(blob.error());
    return protect_secret(*blob, purpose, SecretDirection::unprotect);
}

Result<std::string> protect_secret_b64(std::span<const std::uint8_t> data, SecretPurpose purpose) {
    auto blob = protect_secret(data, purpose, SecretDirection::protect);
    if (!blob) return std::unexpected(blob.error());
    return base64_encode(blob->bytes());
}

}  // namespace tovrick::config
