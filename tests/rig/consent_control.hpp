#pragma once

// The local user's side of consent in the rig, in place of the consent popup: the
// pending requests are printed as the popup would show them, and the answers and
// chat lines the test writes on stdin go through the actions the popup calls.

#include <functional>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "link/host/host_status.hpp"

namespace tovrick::rig {

using PrintLine = std::function<void(std::string_view key, std::string_view value)>;

// Prints "consent-requests [...]" (the popup's JSON) when the pending list of `now`
// differs from `shown`, an empty list included, and remembers it in `shown`.
void announce_consents(const link::HostStatus& now, std::vector<link::ConsentRequestView>& shown,
                       const PrintLine& print);

// Reads stdin, one JSON object per line: {"action": "respondConsent", "sessionId": N,
// "accept": B, "permissions": {...}} or {"action": "sendConsentChat", "sessionId": N,
// "text": T}. Answers each with "action-ok NAME" or "action-failed TEXT"; stops at the
// end of stdin, or at once when stdin can't be watched (a file, /dev/null).
void serve_consent_actions(const boost::asio::any_io_executor& executor, PrintLine print);

}  // namespace tovrick::rig
