// What a relay server sends, message by message, through the relay connection's reader
// with its stream table, room waits and idle deadline, while a local side takes the
// streams it is handed, reads a little of each and stops some. Everything must end once
// the connection closes.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "link/relay/relay_connection.hpp"
#include "memory_transport.hpp"

namespace {

using namespace tovrick::link;
namespace asio = boost::asio;

asio::awaitable<void> take_streams(std::shared_ptr<RelayConnection> conn, std::shared_ptr<int> running) {
    while (auto stream = co_await conn->accept_stream()) {
        std::array<std::uint8_t, 64> buffer{};
        auto n = co_await stream->read_some(buffer);
        if (n && *n > 0 && buffer[0] % 2 == 1) stream->stop(buffer[0]);
    }
    --*running;
}

asio::awaitable<void> take_datagrams(std::shared_ptr<RelayConnection> conn, std::shared_ptr<int> running) {
    while (auto datagram = co_await conn->recv_datagram()) {
    }
    --*running;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    asio::io_context io;
    auto clock = std::make_shared<ManualClock>();
    testing::ScriptedServer server(io.get_executor());
    auto conn = RelayConnection::start(io.get_executor(), clock, "fuzz",
                                       std::make_unique<testing::LaneSource>(server.to_client),
                                       std::make_unique<testing::LaneSink>(server.from_client));
    // Each message: a kind byte (binary, text, ping or pong), a u16 LE length, the bytes.
    for (std::size_t pos = 0; pos + 3 <= size;) {
        const auto kind = static_cast<WsMessage::Kind>(data[pos] % 4);
        std::size_t len = data[pos + 1] | std::size_t{data[pos + 2]} << 8;
        pos += 3;
        len = std::min(len, size - pos);
        server.send(kind, Bytes(data + pos, data + pos + len));
        pos += len;
    }
    auto running = std::make_shared<int>(2);
    asio::co_spawn(io, take_streams(conn, running), asio::detached);
    asio::co_spawn(io, take_datagrams(conn, running), asio::detached);
    const auto settle = [&] {
        io.restart();
        while (io.poll() > 0) io.restart();
    };
    settle();
    for (int i = 0; i < 4; ++i) {
        clock->advance(std::chrono::milliseconds(1500));
        settle();
    }
    conn->close_relay({std::nullopt, "fuzz over"});
    server.end();
    settle();
    if (*running != 0) std::abort();
    return 0;
}
