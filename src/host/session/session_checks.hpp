#pragma once

// The main loop's verdicts on a session that may have died: the five-second liveness
// check and the end of the session writer.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "host/session/desktop_session.hpp"
#include "link/flow/flow_state.hpp"

namespace tovrick::host {

inline constexpr auto kLivenessPeriod = std::chrono::seconds(5);
inline constexpr auto kSilenceLimit = std::chrono::seconds(30);  // exactly 30 s is still alive

// The flow records of the streams that have a running pipeline, in stream order.
std::vector<std::shared_ptr<link::FlowState>> running_flows(const DesktopSession& session);

// Fails when a running stream's oldest unacknowledged frame is too old, or when the
// controller has been silent for longer than the limit.
Result<void> check_liveness(std::span<const std::shared_ptr<link::FlowState>> running,
                            std::chrono::steady_clock::duration silence);

// What ends the session once its writer ended: its error as the cause, or, when it
// returned without one (or did not return), how it ended. `returned` is none when the
// writer was cancelled or failed fatally.
Error session_writer_end(const std::optional<Result<void>>& returned);

}  // namespace tovrick::host
