#include "link/net/link_connection.hpp"

namespace tovrick::link {
namespace {

RelayClose relay_close_of(const quic::ConnectionClose& c) {
    if (c.kind == quic::ConnectionClose::Kind::application && c.code) return {clamp_code(*c.code), c.reason};
    return {std::nullopt, c.text()};
}

}  // namespace

boost::asio::awaitable<Result<std::pair<LinkSendStream, LinkRecvStream>>> LinkConnection::control_stream() {
    if (relay_) {
        auto first = relay_->take_first_stream();
        if (!first) co_return fail(relay_error_text(relay_->close_record()));
        co_return std::move(*first);
    }
    if (quic_->is_server()) {
        auto s = co_await quic_->accept_bi();
        if (!s) co_return fail(s.error().text());
        co_return std::pair{LinkSendStream(std::move(s->first)), LinkRecvStream(std::move(s->second))};
    }
    auto s = co_await quic_->open_bi(RelayConnection::kFirstStreamPriority);
    if (!s) co_return fail(s.error().text());
    co_return std::pair{LinkSendStream(std::move(s->first)), LinkRecvStream(std::move(s->second))};
}

boost::asio::awaitable<std::expected<LinkSendStream, StreamWriteError>> LinkConnection::open_stream(
    std::int32_t priority) {
    if (relay_) co_return co_await relay_->open_stream(priority);
    auto s = co_await quic_->open_uni(priority);
    if (!s) co_return std::unexpected(s.error());
    co_return LinkSendStream(std::move(*s));
}

boost::asio::awaitable<std::optional<LinkRecvStream>> LinkConnection::accept_stream() {
    if (relay_) co_return co_await relay_->accept_stream();
    auto s = co_await quic_->accept_uni();
    if (!s) co_return std::nullopt;
    co_return LinkRecvStream(std::move(*s));
}

StreamResult<DatagramError> LinkConnection::send_datagram(Bytes payload) {
    if (relay_) return relay_->send_datagram(std::move(payload));
    return quic_->send_datagram(std::move(payload));
}

boost::asio::awaitable<std::optional<Bytes>> LinkConnection::recv_datagram() {
    if (relay_) co_return co_await relay_->recv_datagram();
    auto d = co_await quic_->recv_datagram();
    if (!d) co_return std::nullopt;
    co_return std::move(*d);
}

void LinkConnection::close(std::uint32_t code, std::string reason) {
    if (relay_) return relay_->close_connection(code, std::move(reason));
    quic_->close(code, reason);
}

boost::asio::awaitable<RelayClose> LinkConnection::closed() {
    if (relay_) co_return co_await relay_->connection_closed();
    const quic::ConnectionClose c = co_await quic_->closed();
    co_return relay_close_of(c);
}

}  // namespace tovrick::link
