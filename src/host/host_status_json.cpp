#include "host/host_status_json.hpp"

namespace tovrick::host {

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
