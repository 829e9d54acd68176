// A server's control stream, cut into reads of every size: the frame reader and the
// host's message reader must end on their own, and never hand on more than arrived.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdint>
#include <cstdlib>

#include "chunk_stream.hpp"
#include "proto/server_stream.hpp"

namespace {

using namespace tovrick;

// Outside the extern "C" function: g++ 12 gives coroutine lambdas there clashing symbols.
void read_all(std::span<const std::uint8_t> input, std::size_t chunk) {
    boost::asio::io_context io;

    std::size_t framed = 0;
    bool frames_done = false;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        fuzz::ChunkStream stream(io.get_executor(), input, chunk);
        proto::FrameReader reader(1024);
        proto::Bytes body;
        while (true) {
            auto read = co_await reader.read_frame(stream, body);
            if (!read || read->status != proto::FrameStatus::frame) break;
            if (body.size() != read->length || body.size() > reader.max_length()) std::abort();
            framed += 4 + body.size();
        }
        frames_done = true;
    }, boost::asio::detached);

    auto queue = std::make_shared<proto::ServerMsgQueue>(io.get_executor(), proto::kServerMsgQueueCapacity);
    std::size_t messages = 0;
    boost::asio::co_spawn(io, [&, queue]() -> boost::asio::awaitable<void> {
        fuzz::ChunkStream stream(io.get_executor(), input, chunk);
        co_await proto::read_server_msg(stream, queue);
    }, boost::asio::detached);
    boost::asio::co_spawn(io, [&, queue]() -> boost::asio::awaitable<void> {
        while (auto message = co_await queue->receive()) ++messages;
    }, boost::asio::detached);
    io.run();
    if (!frames_done || framed > input.size() || messages * 5 > input.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    read_all(std::span<const std::uint8_t>(data + 1, size - 1), data[0] + 1u);
    return 0;
}
