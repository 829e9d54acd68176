/*
 * Puts a transport's own stream halves, with their own error type, behind the adapters and checks
 * that results, error text and calls pass through. A half is moved into its adapter, so the tests
 * watch it through a shared log that they keep a pointer to. Reads and writes are coroutines: they
 * are started on an io_context, and their results are looked at only after io.run() has returned.
 */
#include "link/lanes/lane_stream_adapter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <expected>
#include <string>
#include <vector>

#include "lane_fakes.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;

// A transport's own error type and stream halves, as the adapters meet them.
struct TransportError {
    std::string what;
    std::string text() const { return what; }
};

struct Log {
    std::vector<std::string> calls;
    std::vector<std::uint8_t> written;
};

struct TransportRecv {
    std::shared_ptr<Log> log;
    std::vector<std::uint8_t> data;
    // Copies from the front of data without consuming it, so reads in one test don't affect each
    // other. Asking for more than data holds fails before out is touched.
    asio::awaitable<std::expected<void, TransportError>> read_exact(std::span<std::uint8_t> out) {
        if (out.size() > data.size()) co_return std::unexpected(TransportError{"stream closed"});
        std::copy_n(data.begin(), out.size(), out.begin());
        co_return std::expected<void, TransportError>{};
    }
    // Only reports a count, the smaller of room and data, and leaves out unwritten.
    asio::awaitable<std::expected<std::size_t, TransportError>> read_some(std::span<std::uint8_t> out) {
        co_return std::min(out.size(), data.size());
    }
    void stop(std::uint32_t code) { log->calls.push_back("stop " + std::to_string(code)); }
};

struct TransportSend {
    std::shared_ptr<Log> log;
    bool refuse = false;
    void set_priority(std::int32_t p) { log->calls.push_back("priority " + std::to_string(p)); }
    asio::awaitable<std::expected<void, TransportError>> write_all(std::span<const std::uint8_t> bytes) {
        // A refused write returns before it reaches the log, so nothing of it shows in written.
        if (refuse) co_return std::unexpected(TransportError{"stopped by the peer with code 3"});
        log->written.insert(log->written.end(), bytes.begin(), bytes.end());
        co_return std::expected<void, TransportError>{};
    }
    void finish() { log->calls.push_back("finish"); }
    std::expected<void, TransportError> reset(std::uint32_t code) {
        log->calls.push_back("reset " + std::to_string(code));
        return {};
    }
};

TEST(LaneStreamAdapter, CarriesReadsAndStopsWithTheTransportsErrorText) {
    asio::io_context io;
    auto log = std::make_shared<Log>();
    auto stream = adapt_recv_stream(TransportRecv{log, {1, 2, 3}});
    std::array<std::uint8_t, 2> two{};
    // One byte more than the transport holds: read_exact fails on it, while read_some settles for
    // min(4, 3) = 3.
    std::array<std::uint8_t, 4> four{};
    auto exact = testing::start(io, stream->read_exact(two));
    auto too_long = testing::start(io, stream->read_exact(four));
    auto some = testing::start(io, stream->read_some(four));
    io.run();
    EXPECT_TRUE(exact->value().has_value());
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{1, 2}));
    EXPECT_EQ(too_long->value().error().text(), "stream closed");
    EXPECT_EQ(some->value().value(), 3u);
    stream->stop(0);
    EXPECT_EQ(log->calls, std::vector<std::string>{"stop 0"});
}

TEST(LaneStreamAdapter, CarriesWritesPriorityResetAndFinish) {
    asio::io_context io;
    auto log = std::make_shared<Log>();
    auto good = adapt_send_stream(TransportSend{log, false});
    // Both senders share one log. The bytes 7, 8 must therefore appear once, from the good stream
    // alone, and calls gives the order across the two streams.
    auto refusing = adapt_send_stream(TransportSend{log, true});
    const std::array<std::uint8_t, 2> bytes{7, 8};
    ASSERT_TRUE(good->set_priority(10).has_value());
    auto written = testing::start(io, good->write_all(bytes));
    auto refused = testing::start(io, refusing->write_all(bytes));
    io.run();
    EXPECT_TRUE(written->value().has_value());
    EXPECT_EQ(log->written, (std::vector<std::uint8_t>{7, 8}));
    EXPECT_EQ(refused->value().error().text(), "stopped by the peer with code 3");
    refusing->reset(0);
    good->finish();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"priority 10", "reset 0", "finish"}));
}

}  // namespace
}  // namespace tovrick::link
