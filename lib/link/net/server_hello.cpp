#include "link/net/server_hello.hpp"

#include <array>

#include "proto/frame_reader.hpp"

namespace tovrick::link {

proto::Bytes client_hello_bytes(ClientRole role, const ServerConfig& config,
                                const std::optional<proto::ServerRequest>& first_request) {
    proto::Bytes out;
    proto::append_message_frame(out, proto::make_client_hello(role, config.computer_name, config.os_description));
    if (first_request) proto::encode_server_request_frame(out, *first_request);
    return out;
}

namespace {

Error early_eof() { return Error::wrap("io", Error{"early eof"}); }

Error read_error(const StreamReadError& e) {
    if (std::holds_alternative<StreamReadError::ClosedStream>(e.kind)) return early_eof();
    return Error{e.text()};
}

}  // namespace

boost::asio::awaitable<Result<std::optional<proto::Bytes>>> read_server_frame(LinkRecvStream& stream) {
    std::array<std::uint8_t, proto::kFrameHeaderSize> prefix{};
    // The first read tells a clean end before the frame from an end inside it.
    auto first = co_await stream.read_some(prefix);
    if (!first) co_return std::unexpected(read_error(first.error()));
    if (*first == 0) co_return std::nullopt;
    if (*first < prefix.size()) {
        auto rest = co_await stream.read_exact(std::span(prefix).subspan(*first));
        if (!rest) co_return std::unexpected(read_error(rest.error()));
    }
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) length |= static_cast<std::uint32_t>(prefix[i]) << (8 * i);
    if (length > proto::kServerFrameMax) co_return std::unexpected(proto::frame_too_large(length));
    proto::Bytes body(length);
    auto read = co_await stream.read_exact(body);
    if (!read) co_return std::unexpected(read_error(read.error()));
    co_return std::optional<proto::Bytes>(std::move(body));
}

boost::asio::awaitable<Result<proto::ServerHello>> read_server_hello(LinkRecvStream& stream) {
    auto frame = co_await read_server_frame(stream);
    if (!frame) co_return std::unexpected(frame.error());
    if (!*frame) co_return fail("the server closed the connection during the handshake");
    auto hello = proto::decode_server_hello(**frame);
    if (!hello) co_return fail("unexpected answer from the server", Error{hello.error().text()});
    co_return *hello;
}

}  // namespace tovrick::link
