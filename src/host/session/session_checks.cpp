#include "host/session/session_checks.hpp"

namespace tovrick::host {

std::vector<std::shared_ptr<link::FlowState>> running_flows(const DesktopSession& session) {
    std::vector<std::shared_ptr<link::FlowState>> running;
    for (std::size_t i = 0; i < kMaxStreams; ++i)
        if (session.streams[i] && session.flows[i]) running.push_back(session.flows[i]);
    return running;
}

Result<void> check_liveness(std::span<const std::shared_ptr<link::FlowState>> running,
                            std::chrono::steady_clock::duration silence) {
    for (const auto& flow : running)
        if (flow->flow_is_stalled()) return fail("the controller stopped acknowledging video");
    if (silence > kSilenceLimit) return fail("the controller stopped responding");
    return {};
}

Error session_writer_end(const std::optional<Result<void>>& returned) {
    if (returned && !*returned) return Error::wrap("session writer failed", returned->error());
    return Error{std::string("session writer ended: ") + (returned ? "returned ok" : "cancelled")};
}

}  // namespace tovrick::host
