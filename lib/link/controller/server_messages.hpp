#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "link/controller/server_requests.hpp"
#include "link/random/random.hpp"

namespace tovrick::link {

struct ServerTraffic {
    std::shared_ptr<ServerLink> link;
    std::shared_ptr<RequestQueue> requests;
    std::shared_ptr<PendingConnects> pending;
    std::function<void(std::uint32_t code)> on_host_online;
    // Picks which of the three sources is tried first.
    std::shared_ptr<Random> random = system_random();
};

// The traffic of one server connection: the engine's requests out, answers to the
// waiting connect attempts and hosts back online in. Success when the control stream
// ended or the request queue closed; an error for a read, decode or write failure or
// the connection's close.
boost::asio::awaitable<Result<void>> run_server_messages(const ServerTraffic& traffic);

}  // namespace tovrick::link
