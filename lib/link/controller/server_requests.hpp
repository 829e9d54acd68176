#pragma once

// What connect attempts share with the engine's server connection while it is up:
// the queue of requests to the server and the table of attempts waiting for an answer.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>

#include "base/bounded_queue.hpp"
#include "link/controller/problem.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/net/server_link.hpp"
#include "proto/server_msg.hpp"

namespace tovrick::link {

inline constexpr std::size_t kRequestQueueSlots = 64;
inline constexpr std::size_t kMaxPendingConnects = 64;

using RequestQueue = BoundedQueue<proto::ServerRequest>;

// The server's answer to one connect request: the grant, or its refusal.
using ServerAnswer = std::expected<proto::SessionGrant, Problem>;
// Holds one answer; closed without one when the server connection ended.
using AnswerSlot = BoundedQueue<ServerAnswer>;

// One connection's connect requests that wait for an answer, by request id.
class PendingConnects {
public:
    // False when kMaxPendingConnects attempts wait already (or the id is taken).
    bool add(std::uint32_t id, std::shared_ptr<AnswerSlot> slot);
    void remove(std::uint32_t id);
    // Takes the entry of `id` out; none when no attempt waits under it.
    std::shared_ptr<AnswerSlot> take(std::uint32_t id);
    // The connection ended: every waiting attempt finds its slot closed.
    void drop_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<AnswerSlot>> entries_;
};

// The engine's handles of its server connection, present exactly while it is up.
struct EngineServerLink {
    std::shared_ptr<ServerLink> connection;  // its QUIC endpoint serves the direct path
    std::shared_ptr<LaneConnection> lanes;   // opens this side's lanes
    std::shared_ptr<LaneTable> lane_table;   // the lanes the server forwards, by session
    std::shared_ptr<RequestQueue> requests;
    std::shared_ptr<PendingConnects> pending;
};

}  // namespace tovrick::link
