#include "proto/frame_reader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <cstring>
#include <deque>

#include "hex_bytes.hpp"

namespace tovrick::proto {
namespace {

namespace asio = boost::asio;
using testing_hex::from_hex;
using testing_hex::hex;

// Hands out a script of reads: each step delivers at most `per_read` bytes of its
// data, or one error. An exhausted script reads as the end of the stream.
class ScriptedStream {
public:
    struct Step {
        Bytes data;
        boost::system::error_code error{};
    };

    ScriptedStream(asio::io_context& io, std::deque<Step> steps, std::size_t per_read)
        : io_(io), steps_(std::move(steps)), per_read_(per_read) {}

    std::size_t bytes_taken() const { return taken_; }

    template <class Buffer, class Token>
    auto async_read_some(const Buffer& buffer, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, asio::mutable_buffer b) {
                auto [ec, n] = next(b);
                asio::post(io_, [h = std::move(handler), ec, n]() mutable { h(ec, n); });
            },
            token, asio::mutable_buffer(buffer));
    }

private:
    std::pair<boost::system::error_code, std::size_t> next(asio::mutable_buffer b) {
        while (!steps_.empty() && steps_.front().data.empty() && !steps_.front().error) steps_.pop_front();
        if (steps_.empty()) return {asio::error::eof, 0};
        auto& step = steps_.front();
        if (step.data.empty()) {
            const auto ec = step.error;
            steps_.pop_front();
            return {ec, 0};
        }
        const std::size_t n = std::min({per_read_, step.data.size(), b.size()});
        std::memcpy(b.data(), step.data.data(), n);
        step.data.erase(step.data.begin(), step.data.begin() + static_cast<std::ptrdiff_t>(n));
        taken_ += n;
        return {{}, n};
    }

    asio::io_context& io_;
    std::deque<Step> steps_;
    std::size_t per_read_;
    std::size_t taken_ = 0;
};

template <class F>
auto run(asio::io_context& io, F&& make) {
    std::optional<decltype(std::declval<F>()().await_resume())> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await make()); }, asio::detached);
    io.run();
    io.restart();
    return std::move(*out);
}

Bytes frame_of(std::string_view body_hex) {
    Bytes frame;
    append_frame(frame, [&](cbor::Writer& w) {
        const auto body = from_hex(body_hex);
        w.buffer().insert(w.buffer().end(), body.begin(), body.end());
    });
    return frame;
}

std::string describe(const Result<FrameRead>& r, const Bytes& buffer) {
    if (!r) return "error: " + r.error().text();
    switch (r->status) {
        case FrameStatus::frame: return "frame " + hex(buffer);
        case FrameStatus::end: return "end";
        case FrameStatus::too_long: return "too long " + std::to_string(r->length);
    }
    return "?";
}

TEST(Framing, LengthPrefixIsLittleEndianAroundTheBody) {
    EXPECT_EQ(hex(frame_of("82 03 80")), "03000000820380");
    Bytes frame;
    append_message_frame(frame, std::vector<std::uint8_t>{});  // bytes h''
    append_message_frame(frame, std::string(300, 'x'));
    EXPECT_EQ(hex(Bytes(frame.begin(), frame.begin() + 5)), "0100000040");
    EXPECT_EQ(hex(Bytes(frame.begin() + 5, frame.begin() + 9)), "2f010000");  // 303 = 3-byte head + 300
}

struct ScriptCase {
    const char* name;
    std::vector<std::string> chunks;  // hex, delivered one byte per read
    std::uint32_t max;
    std::vector<std::string> reads;  // expected outcome of each read_frame
};

TEST(FrameReader, ReadsScriptedStreamsOneBytePerRead) {
    const auto f = [](std::string_view h) { return hex(frame_of(h)); };
    const ScriptCase cases[] = {
        {"two frames then a clean end", {f("82 03 80") + f("01")}, 64, {"frame 820380", "frame 01", "end"}},
        {"empty body", {"00000000"}, 64, {"frame ", "end"}},
        {"end inside the length", {"0300"}, 64, {"error: io: early eof"}},
        {"end inside the body", {"03000000 8203"}, 64, {"error: io: early eof"}},
        {"length equal to the maximum", {"04000000 01020304"}, 4, {"frame 01020304", "end"}},
        {"length above the maximum", {"05000000 0102030405"}, 4, {"too long 5"}},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        std::deque<ScriptedStream::Step> steps;
        for (const auto& chunk : c.chunks) steps.push_back({from_hex(chunk)});
        ScriptedStream stream(io, std::move(steps), 1);
        FrameReader reader(c.max);
        Bytes buffer;
        for (const auto& expected : c.reads) {
            const auto r = run(io, [&] { return reader.read_frame(stream, buffer); });
            EXPECT_EQ(describe(r, buffer), expected) << c.name;
        }
    }
}

TEST(FrameReader, RefusesAnOversizedLengthBeforeReadingTheBody) {
    asio::io_context io;
    Bytes data = from_hex("01000100");  // 65537
    data.resize(data.size() + 65537, 0xab);
    ScriptedStream stream(io, {{data}}, 1 << 20);
    FrameReader reader(kControlLaneFrameMax);
    Bytes buffer;
    const auto r = run(io, [&] { return reader.read_frame(stream, buffer); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (FrameRead{FrameStatus::too_long, 65537}));
    EXPECT_EQ(stream.bytes_taken(), 4u);
    EXPECT_EQ(frame_too_large(r->length).text(), "message too large: 65537 bytes");
}

TEST(FrameReader, ResumesAfterAnInterruptedRead) {
    asio::io_context io;
    // The body's read fails midway (as a cancelled read does); the next call carries on.
    ScriptedStream stream(io,
                          {{from_hex("05000000 0102")}, {{}, asio::error::operation_aborted}, {from_hex("030405")},
                           {{}, asio::error::connection_reset}},
                          2);
    FrameReader reader(64);
    Bytes buffer;
    auto r = run(io, [&] { return reader.read_frame(stream, buffer); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().sentence(), "io");
    r = run(io, [&] { return reader.read_frame(stream, buffer); });
    EXPECT_EQ(describe(r, buffer), "frame 0102030405");
    r = run(io, [&] { return reader.read_frame(stream, buffer); });
    EXPECT_EQ(describe(r, buffer), "error: io: " + boost::system::error_code(asio::error::connection_reset).message());
}

TEST(FrameReader, ReusesOneBufferAcrossFramesOverASocketPair) {
    asio::io_context io;
    asio::local::stream_protocol::socket a(io), b(io);
    asio::local::connect_pair(a, b);

    Bytes wire;
    const Bytes big(1000, 0x11), small(10, 0x22);
    for (const auto* body : {&big, &small}) {
        append_frame(wire, [&](cbor::Writer& w) { w.buffer().insert(w.buffer().end(), body->begin(), body->end()); });
    }
    asio::write(a, asio::buffer(wire));
    a.close();

    FrameReader reader(kControlLaneFrameMax);
    Bytes buffer;
    auto r = run(io, [&] { return reader.read_frame(b, buffer); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(buffer, big);
    const auto capacity = buffer.capacity();
    r = run(io, [&] { return reader.read_frame(b, buffer); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(buffer, small);
    EXPECT_EQ(buffer.capacity(), capacity);
    r = run(io, [&] { return reader.read_frame(b, buffer); });
    EXPECT_EQ(describe(r, buffer), "end");
}

TEST(FrameReader, GrowsTheBufferWithTheBytesNotTheDeclaredLength) {
    asio::io_context io;
    // A peer that claims 32 MiB and sends 3 bytes never makes us hold 32 MiB.
    ScriptedStream stream(io, {{from_hex("00000002 010203")}}, 1 << 20);
    FrameReader reader(kVideoLaneFrameMax);
    Bytes buffer;
    const auto r = run(io, [&] { return reader.read_frame(stream, buffer); });
    EXPECT_EQ(describe(r, buffer), "error: io: early eof");
    EXPECT_LE(buffer.capacity(), 2u * 65536u);
}

}  // namespace
}  // namespace tovrick::proto
