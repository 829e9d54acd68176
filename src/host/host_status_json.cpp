#include "host/host_status_json.hpp"

namespace tovrick::host {

using link::ControllerErrorKind;
using link::ServerState;

nlohmann::ordered_json to_json(const link::ControllerError& error) {
    nlohmann::ordered_json out{{"kind", error.tag()}};
    switch (error.kind) {
        case ControllerErrorKind::ServerUnreachable:
        case ControllerErrorKind::ServerLost:
        case ControllerErrorKind::Failed: out["detail"] = error.detail; break;
        case ControllerErrorKind::Incompatible:
            out["server"] = error.server;
            out["client"] = error.client;
            break;
        default: break;
    }
    return out;
}

nlohmann::ordered_json to_json(const ServerState& state) {
    switch (state.kind) {
        case ServerState::Kind::connecting: return {{"state", "connecting"}};
        case ServerState::Kind::connected: return {{"state", "connected"}};
        case ServerState::Kind::disconnected: break;
    }
    nlohmann::ordered_json out{{"state", "disconnected"}};
    out["reason"] = state.reason ? to_json(*state.reason) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json serialize_consent_requests(const std::vector<link::ConsentRequestView>& requests) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : requests) {
        auto chat = nlohmann::ordered_json::array();
        for (const auto& line : r.chat) chat.push_back({{"from", line.from}, {"text", line.text}, {"tsMs", line.ts_ms}});
        out.push_back({{"sessionId", r.session_id},
                       {"name", r.name},
                       {"ip", r.ip},
                       {"safety", r.safety},
                       {"mode", r.mode},
                       {"createdAtMs", r.created_at_ms},
                       {"timeoutSecs", r.timeout_secs},
                       {"chat", std::move(chat)}});
    }
    return out;
}

}  // namespace tovrick::host
