#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "link/host/host_status.hpp"

// The host status in the form the user interface reads.
namespace tovrick::host {

// {"kind": tag} with the error's values: detail, or server and client.
nlohmann::ordered_json to_json(const link::ControllerError& error);
// {"state": "connecting"}, {"state": "connected"}, or {"state": "disconnected", "reason": ...}.
nlohmann::ordered_json to_json(const link::ServerState& state);
// Each pending consent with sessionId, name, ip, safety, mode, createdAtMs, timeoutSecs, chat.
nlohmann::ordered_json serialize_consent_requests(const std::vector<link::ConsentRequestView>& requests);

}  // namespace tovrick::host
