#pragma once

// The consent popup's two actions, with their arguments as the web interface sends
// them: respondConsent {sessionId, accept, permissions {input, files, clipboard, audio,
// privacy}} and sendConsentChat {sessionId, text}.

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "host/consent/pending_consents.hpp"

namespace tovrick::host {

// A missing permission flag counts as not granted.
Result<void> respond_consent_action(PendingConsents& consents, const nlohmann::json& args);
Result<void> send_consent_chat_action(PendingConsents& consents, const nlohmann::json& args);

}  // namespace tovrick::host
