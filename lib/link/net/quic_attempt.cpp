#include "link/net/quic_attempt.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "link/net/server_addr.hpp"
#include "link/trust/quic_client_config.hpp"
#include "platform/udp/udp_socket.hpp"

namespace tovrick::link {

namespace asio = boost::asio;
namespace ip = asio::ip;

std::expected<std::shared_ptr<quic::PunchSocket>, std::error_code> bind_punch_socket(const asio::any_io_executor& ex,
                                                                                     bool target_is_ipv6,
                                                                                     platform::UdpSystem& sys) {
    auto fd = platform::open_udp_socket(ip::udp::endpoint(ip::address_v6::any(), 0), true, sys);
    ip::udp protocol = ip::udp::v6();
    if (!fd) {
        ip::address any = target_is_ipv6 ? ip::address(ip::address_v6::any()) : ip::address(ip::address_v4::any());
        protocol = target_is_ipv6 ? ip::udp::v6() : ip::udp::v4();
        fd = platform::open_udp_socket(ip::udp::endpoint(any, 0), false, sys);
        if (!fd) return std::unexpected(fd.error());
    }
    boost::system::error_code ec;
    ip::udp::socket socket(ex);
    socket.assign(protocol, fd->get(), ec);
    if (ec) return std::unexpected(std::error_code(ec.value(), std::system_category()));
    fd->release();
    return std::make_shared<quic::PunchSocket>(std::move(socket));
}

namespace {

asio::awaitable<Result<void>> handshake_on_strand(std::shared_ptr<quic::Connection> conn) {
    co_return co_await conn->handshake();
}

// Closes the attempt's endpoint (and so its socket) when the attempt fails or its task
// is cancelled; a won attempt hands the endpoint on.
struct CloseUnlessWon {
    std::shared_ptr<quic::Endpoint> endpoint;
    ~CloseUnlessWon() {
        if (endpoint) endpoint->close();
    }
};

}  // namespace

asio::awaitable<Result<QuicAttempt>> connect_quic_addr(ip::udp::endpoint addr, std::string server_name,
                                                       ServerCertMode mode,
                                                       std::shared_ptr<CertObservation> connection_observation,
                                                       std::shared_ptr<const TrustAnchors> anchors,
                                                       platform::UdpSystem& udp) {
    auto observation = std::make_shared<CertObservation>();
    auto ex = co_await asio::this_coro::executor;
    auto punch = bind_punch_socket(ex, addr.address().is_v6(), udp);
    if (!punch) co_return fail("can't create a UDP socket", Error{punch.error().message()});
    auto endpoint = quic::Endpoint::create(ex, *punch);
    if (!endpoint) co_return fail("can't create a QUIC endpoint", endpoint.error());
    CloseUnlessWon guard{*endpoint};
    auto config = quic_client_config(mode, observation, std::move(anchors));
    if (!config) co_return std::unexpected(config.error());
    auto conn = co_await asio::co_spawn(
        (*endpoint)->executor(),
        [&]() -> asio::awaitable<Result<std::shared_ptr<quic::Connection>>> {
            co_return (*endpoint)->connect(addr, server_name, *config);
        },
        asio::use_awaitable);
    if (!conn) co_return std::unexpected(conn.error());
    // The connection lives on its endpoint's strand; wait for it there.
    auto hs = co_await asio::co_spawn((*endpoint)->executor(), handshake_on_strand(*conn), asio::use_awaitable);
    if (observation->mismatch()) connection_observation->set_mismatch();
    if (!hs) co_return fail("can't connect to " + addr_text(addr), hs.error());
    QuicAttempt attempt{*conn, *endpoint, *punch, std::nullopt};
    if (mode.tag != ServerCertMode::Tag::built_in_roots) {
        attempt.fingerprint = observation->last_fingerprint();
        if (!attempt.fingerprint) co_return fail(addr_text(addr) + " didn't present a certificate");
    }
    guard.endpoint.reset();
    co_return attempt;
}

}  // namespace tovrick::link
