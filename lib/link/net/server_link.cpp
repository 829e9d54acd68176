#include "link/net/server_link.hpp"

#include <boost/asio/post.hpp>

namespace tovrick::link {

DirectEndpointSource ServerLink::direct_source() const {
    if (relay()) return {};
    return {endpoint, punch, std::get<std::shared_ptr<quic::Connection>>(connection)};
}

void ServerLink::close(std::uint32_t code, std::string reason) {
    if (const auto* relay_conn = std::get_if<std::shared_ptr<RelayConnection>>(&connection)) {
        (*relay_conn)->close_connection(code, std::move(reason));
        return;
    }
    // Connection calls belong on the endpoint's strand.
    auto conn = std::get<std::shared_ptr<quic::Connection>>(connection);
    boost::asio::post(endpoint->executor(), [conn, code, reason = std::move(reason)] { conn->close(code, reason); });
    endpoint->close();
}

}  // namespace tovrick::link
