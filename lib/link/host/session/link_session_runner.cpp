#include "link/host/session/link_session_runner.hpp"

#include "base/trace.hpp"
#include "link/direct/direct_addresses.hpp"
#include "link/direct/direct_session_feed.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/glue/relay_lane_connection.hpp"
#include "link/glue/server_lanes.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::link {
namespace {

class NoTerminals final : public TerminalAttachment {
public:
    boost::asio::awaitable<void> handle_term_request(proto::TermRequest) override { co_return; }
    void drop_link_handles() override {}
    void detach_terminals(bool) override {}
};

std::shared_ptr<PathConnection> server_datagrams(const ServerLink& link) {
    if (link.relay()) return std::make_shared<RelayPathConnection>(link.connection.relay());
    return std::make_shared<QuicPathConnection>(link.connection.quic());
}

}  // namespace

boost::asio::awaitable<void> LinkSessionRunner::run_host_session(IncomingSession session) {
    SessionAnnouncement announcement{session.session_id, session.peer.name, session.peer.ip,
                                     session.link->relay() ? ControlTransport::wss : ControlTransport::quic};
    AdmissionRequest request;
    request.session_id = session.session_id;
    request.control_code = session.code;
    request.init = std::move(session.init);
    request.table = session.lanes;
    request.connection = server_lanes(session.link->connection);
    request.clock = options_.clock ? options_.clock : std::make_shared<SteadyClock>();
    request.setup.server = server_datagrams(*session.link);
    request.setup.hub = session.direct;
    request.setup.addresses = options_.addresses;
    request.setup.addresses.observed = endpoint_of(session.observed);
    request.setup.peer_is_local = peer_on_loopback(session.peer.ip);
    request.setup.blocking = options_.blocking;
    request.setup.file_service = options_.file_service;
    request.setup.file_manager = options_.file_manager;
    request.local = std::move(session.local);
    request.local_seen = session.local_seen;
    co_await link::run_host_session(announcement, request, env_);
}

boost::asio::awaitable<Result<void>> GreetingDriver::drive_session(AdmittedSession& session, SessionState&,
                                                                   EndingSlot&) {
    trace::info("tovrick_link::host", "session started", {{"session_id", session.session_id}});
    session.link.direct_start->try_push(std::monostate{});
    const proto::HostMsg hello{proto::host_msg::Hello{hello_}};
    if (auto sent = send_host_msg(*session.link.queue, hello); !sent) co_return std::unexpected(to_error(sent.error()));
    // The receive loop closes the commands when it ends.
    for (;;) {
        auto command = co_await session.link.commands->receive();
        if (!command) co_return Result<void>{};
    }
}

std::unique_ptr<TerminalAttachment> GreetingDriver::attach_terminals(const AdmittedSession&) {
    return std::make_unique<NoTerminals>();
}

}  // namespace tovrick::link
