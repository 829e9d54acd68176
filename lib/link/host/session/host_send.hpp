#pragma once

// Putting host messages on a session's send queue; nothing here waits.

#include <expected>

#include "base/error.hpp"
#include "link/queue/session_queue.hpp"
#include "proto/host_msg.hpp"
#include "proto/terminal_msg.hpp"

namespace tovrick::link {

// Encodes and queues one message for its class; the queue's refusal otherwise.
std::expected<void, EnqueueError> send_host_msg(const SessionQueueHandle& queue, const proto::HostMsg& message);
// The same, for callers whose error ends the session: the refusal as its error.
Result<void> queue_host_msg(const SessionQueueHandle& queue, const proto::HostMsg& message);

// The answer to a terminal request while remote terminals are unavailable: Open and
// Input get Failed with `unavailable`; the other requests get no answer.
void send_terminal_failed(const SessionQueueHandle& queue, const proto::TermRequest& request);

}  // namespace tovrick::link
