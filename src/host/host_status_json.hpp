#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "link/host/host_status.hpp"

// The host status in the form the user interface reads.
namespace tovrick::host {

// Each pending consent with sessionId, name, ip, safety, mode, createdAtMs, timeoutSecs, chat.
nlohmann::ordered_json serialize_consent_requests(const std::vector<link::ConsentRequestView>& requests);

}  // namespace tovrick::host
