#include "config/control_code.hpp"

#include <sodium.h>

#include "base/trace.hpp"
#include "config/config_file.hpp"
#include "config/secret.hpp"
#include "config/standard_table.hpp"

namespace tovrick::config {

namespace {

const toml::KeyPath code_path{"code"};

Result<SavedControlCode> unprotect_code(const ControlCode& stored) {
    auto secret = unprotect_secret_b64(stored.secret, SecretPurpose::ControlCodeSecret);
    if (!secret) return std::unexpected(secret.error());
    if (secret->size() != 16) return fail("the secret has the wrong length");
    SavedControlCode saved;
    std::copy(secret->bytes().begin(), secret->bytes().end(), saved.secret.begin());
    return saved;
}

}  // namespace

Result<void> save_control_code(const std::optional<SavedControlCode>& saved) {
    std::optional<std::string> secret;
    if (saved) {
        auto text = protect_secret_b64(saved->secret, SecretPurpose::ControlCodeSecret);
        if (!text) return std::unexpected(text.error());
        secret = std::move(*text);
    }
    return update_config([&](toml::Document& document) -> Result<void> {
        if (auto table = ensure_standard_table(document, "code", "\n"); !table) return table;
        if (saved) {
            document.set(code_path, "code", std::int64_t{saved->code});
            document.set(code_path, "secret", *secret);
        } else {
            document.remove(code_path, "code");
            document.remove(code_path, "secret");
        }
        return {};
    });
}

std::optional<SavedControlCode> read_saved_control_code(const std::optional<ControlCode>& stored) {
    if (!stored) return std::nullopt;
    auto saved = unprotect_code(*stored);
    if (!saved) {
        trace::warn(log_target, "can't use the saved control code (" + saved.error().text() + "), getting a new one");
        return std::nullopt;
    }
    if (stored->code < 0 || stored->code > std::int64_t{UINT32_MAX}) {
        sodium_memzero(saved->secret.data(), saved->secret.size());
        trace::warn(log_target, "invalid saved control code " + std::to_string(stored->code) + ", getting a new one");
        return std::nullopt;
    }
    saved->code = static_cast<std::uint32_t>(stored->code);
    return *saved;
}

}  // namespace tovrick::config
