#include "link/console/remote_read.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;
using proto::FileErrorValue;

// A host file of `size` bytes (byte i is i % 251) that hands out at most `chunk`
// bytes per fetch, yields between fetches, and fails once `fail_at` bytes are read.
class FakeRemoteFile final : public RemoteFileReader {
public:
    FakeRemoteFile(std::uint64_t size, std::size_t chunk, std::optional<std::uint64_t> fail_at = std::nullopt,
                   proto::FileError failure = FileErrorValue::io)
        : size_(size), chunk_(chunk), fail_at_(fail_at), failure_(failure) {}

    std::uint64_t size() const override { return size_; }
    void set_position(std::uint64_t position) override { position_ = position; }
    asio::awaitable<std::expected<std::size_t, proto::FileError>> fetch_remote_file(std::span<std::uint8_t> buffer) override {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (fail_at_ && position_ >= *fail_at_) co_return std::unexpected(failure_);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({buffer.size(), chunk_, size_ - position_}));
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>((position_ + i) % 251);
        position_ += n;
        co_return n;
    }

private:
    std::uint64_t size_;
    std::size_t chunk_;
    std::optional<std::uint64_t> fail_at_;
    proto::FileError failure_;
    std::uint64_t position_ = 0;
};

class FakeLister final : public RemoteFileLister {
public:
    explicit FakeLister(RemoteListing listing) : listing_(std::move(listing)) {}
    asio::awaitable<RemoteListing> list_remote_files(std::uint32_t clip, std::vector<std::string> path,
                                                     bool recursive) override {
        asked = {clip, path, recursive};
        co_return listing_;
    }
    std::tuple<std::uint32_t, std::vector<std::string>, bool> asked;

private:
    RemoteListing listing_;
};

Bytes header(std::uint32_t req, std::uint32_t status) {
    Bytes out;
    for (const std::uint32_t v : {0xFFFFFFFFu, req, status})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

Bytes file_bytes(std::uint64_t from, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((from + i) % 251);
    return out;
}

class RemoteReadTest : public ::testing::Test {
protected:
    std::shared_ptr<OpenRemoteFile> open(std::unique_ptr<RemoteFileReader> reader) {
        return std::make_shared<OpenRemoteFile>(io.get_executor(), std::move(reader));
    }
    // Runs the tasks to their end; the frames they queued, in order.
    std::vector<ConsoleFrame> run() {
        io.run();
        io.restart();
        std::vector<ConsoleFrame> frames;
        while (auto frame = queue->try_take()) frames.push_back(std::move(*frame));
        return frames;
    }
    static Bytes binary(const ConsoleFrame& frame) { return *std::get<SharedBytes>(frame.payload); }

    asio::io_context io;
    std::shared_ptr<ConsoleQueue> queue = std::make_shared<ConsoleQueue>(io.get_executor());
    ConsoleSink sink{queue};
};

TEST_F(RemoteReadTest, AnswersAreOneBinaryMessageOfAtMostOneMebibyte) {
    constexpr std::uint64_t kSize = 5u << 20;
    const auto concat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::shared_ptr<OpenRemoteFile> file;
        std::uint64_t offset;
        std::uint32_t length;
        Bytes answer;
    };
    const Case cases[] = {
        {"length 0", open(std::make_unique<FakeRemoteFile>(kSize, 4096)), 10, 0, header(7, 0xFFFFFFFF)},
        {"in chunks", open(std::make_unique<FakeRemoteFile>(kSize, 1000)), 3, 5000,
         concat(header(7, 0xFFFFFFFF), file_bytes(3, 5000))},
        {"3 MiB asked", open(std::make_unique<FakeRemoteFile>(kSize, 1u << 20)), 100, 3u << 20,
         concat(header(7, 0xFFFFFFFF), file_bytes(100, 1u << 20))},
        {"up to the end", open(std::make_unique<FakeRemoteFile>(1000, 4096)), 990, 64,
         concat(header(7, 0xFFFFFFFF), file_bytes(990, 10))},
        {"past the end", open(std::make_unique<FakeRemoteFile>(1000, 4096)), 5000, 64, header(7, 0xFFFFFFFF)},
        {"fails part way", open(std::make_unique<FakeRemoteFile>(kSize, 1000, 2500)), 0, 5000, header(7, 3)},
        {"numeric error", open(std::make_unique<FakeRemoteFile>(kSize, 1000, 0, proto::FileError::from_wire(12))), 0,
         10, header(7, 12)},
        {"no file", nullptr, 0, 10, header(7, 5)},
    };
    for (const auto& c : cases) {
        asio::co_spawn(io, answer_remote_read(7, c.file, c.offset, c.length, sink), asio::detached);
        const auto frames = run();
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(binary(frames[0]), c.answer) << c.name;
    }
}

TEST_F(RemoteReadTest, ReadsOfOneFileTakeTurnsAndKeepTheirOwnOffsets) {
    const auto file = open(std::make_unique<FakeRemoteFile>(100000, 700));
    asio::co_spawn(io, answer_remote_read(1, file, 0, 3000, sink), asio::detached);
    asio::co_spawn(io, answer_remote_read(2, file, 50000, 3000, sink), asio::detached);
    asio::co_spawn(io, answer_remote_read(3, file, 99000, 3000, sink), asio::detached);
    const auto frames = run();
    ASSERT_EQ(frames.size(), 3u);
    const std::pair<std::uint64_t, std::size_t> expected[] = {{0, 3000}, {50000, 3000}, {99000, 1000}};
    for (std::size_t i = 0; i < 3; ++i) {
        auto answer = header(static_cast<std::uint32_t>(i + 1), 0xFFFFFFFF);
        const auto data = file_bytes(expected[i].first, expected[i].second);
        answer.insert(answer.end(), data.begin(), data.end());
        EXPECT_EQ(binary(frames[i]), answer) << i;
    }
}

TEST_F(RemoteReadTest, ListingsAreAlwaysASuccessReply) {
    const proto::FileEntry file{{"a.txt"}, proto::FileKindValue::file, 3, std::nullopt, std::nullopt};
    const proto::FileEntry link{{"docs", "l"}, proto::FileKindValue::link, 0, 1700000000000ull, "a.txt"};
    const std::pair<RemoteListing, const char*> cases[] = {
        {std::vector<proto::FileEntry>{}, R"({"type":"reply","id":9,"ok":{"entries":[],"error":null}})"},
        {std::vector{file, link},
         R"({"type":"reply","id":9,"ok":{"entries":[{"path":["a.txt"],"kind":"file","size":3,"mtime":null},)"
         R"({"path":["docs","l"],"kind":"link","size":0,"mtime":1700000000000,"target":"a.txt"}],"error":null}})"},
        {std::unexpected(proto::FileError(FileErrorValue::closed)),
         R"({"type":"reply","id":9,"ok":{"entries":[],"error":"closed"}})"},
        {std::unexpected(proto::FileError::from_wire(12)), R"({"type":"reply","id":9,"ok":{"entries":[],"error":12}})"},
    };
    for (const auto& [listing, reply] : cases) {
        const auto lister = std::make_shared<FakeLister>(listing);
        asio::co_spawn(io, answer_remote_list(9, lister, 4, {"docs"}, true, sink), asio::detached);
        const auto frames = run();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(std::get<std::string>(frames[0].payload), reply);
        EXPECT_EQ(lister->asked, std::make_tuple(4u, std::vector<std::string>{"docs"}, true));
    }

    asio::co_spawn(io, answer_remote_list(std::nullopt, std::make_shared<FakeLister>(RemoteListing{}), 4, {}, false, sink),
                   asio::detached);
    EXPECT_TRUE(run().empty());
}

}  // namespace
}  // namespace tovrick::link
