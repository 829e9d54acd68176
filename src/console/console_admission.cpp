#include "console/console_admission.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <sodium.h>

#include "base/trace.hpp"
#include "base/utf8.hpp"
#include "console/console_origins.hpp"
#include "proto/hex.hpp"

namespace tovrick::console {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\n\r\n";

bool visible_ascii(std::string_view text) {
    for (const char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

// The first Origin header as received, quoted, or "none".
std::string origin_for_log(const http::request<http::empty_body>& request) {
    const auto it = request.find(http::field::origin);
    if (it == request.end()) return "none";
    return "\"" + to_utf8_lossy(std::string_view(it->value().data(), it->value().size())) + "\"";
}

}  // namespace

std::string make_console_access_token() {
    std::array<std::uint8_t, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return proto::to_hex(bytes);
}

bool console_path_matches(std::string_view target, std::string_view token) {
    std::string_view path = target.substr(0, target.find('?'));
    if (path.empty()) path = "/";
    if (path.front() != '/' || path.size() - 1 != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(path[i + 1] ^ token[i]);
    return difference == 0;
}

bool console_origin_allowed(const http::request<http::empty_body>& request) {
    const auto it = request.find(http::field::origin);
    if (it == request.end()) return false;
    const std::string_view origin(it->value().data(), it->value().size());
    if (!visible_ascii(origin)) return false;
    for (const auto allowed : kWebViewOrigins)
        if (origin == allowed) return true;
    return false;
}

boost::asio::awaitable<Result<void>> accept_console_handshake(ConsoleWebSocket& ws, std::string_view token) {
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    auto [read_error, read_bytes] = co_await http::async_read(ws.next_layer(), buffer, request, kTuple);
    (void)read_bytes;
    if (read_error) co_return fail(read_error.message());

    const std::string_view target(request.target().data(), request.target().size());
    if (!console_path_matches(target, token) || !console_origin_allowed(request)) {
        trace::warn(kTraceTarget, "rejected a console connection", {{"origin", origin_for_log(request)}});
        auto [write_error, written] =
            co_await boost::asio::async_write(ws.next_layer(), boost::asio::buffer(kForbidden), kTuple);
        (void)write_error;
        (void)written;
        co_return fail("the console connection was not admitted");
    }
    link::configure_console_websocket(ws);
    auto [accept_error] = co_await ws.async_accept(request, kTuple);
    if (accept_error) co_return fail(accept_error.message());
    co_return Result<void>{};
}

boost::asio::awaitable<std::optional<ConsoleWebSocket>> admit_console_connection(boost::asio::ip::tcp::socket socket,
                                                                               ConsoleToken token) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    ConsoleWebSocket ws(std::move(socket));
    beast::get_lowest_layer(ws).expires_after(kAdmissionDeadline);
    const auto admitted = co_await accept_console_handshake(ws, *token);
    if (!admitted) co_return std::nullopt;
    beast::get_lowest_layer(ws).expires_never();
    co_return std::optional<ConsoleWebSocket>(std::move(ws));
}

}  // namespace tovrick::console
