#include "link/net/server_link.hpp"

#include <boost/asio/post.hpp>

namespace tovrick::link {

DirectEndpointSource ServerLink::direct_source() const {
    if (relay()) return {};
    return {endpoint, punch, connection.quic()};
}

void ServerLink::close(std::uint32_t code, std::string reason) {
    if (relay()) return connection.close(code, std::move(reason));
    // Connection calls belong on the endpoint's strand.
    boost::asio::post(endpoint->executor(),
                      [conn = connection, code, reason = std::move(reason)]() mutable { conn.close(code, reason); });
    endpoint->close();
}

}  // namespace tovrick::link
