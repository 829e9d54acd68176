#include "link/console/console_requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>

namespace tovrick::link {
namespace {

using Path = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

proto::FileEntry entry(Path path, std::uint64_t size, proto::FileKind kind = proto::FileKindValue::file) {
    return {std::move(path), kind, size, 1700000000000ull, std::nullopt};
}

class ConsoleRequestsTest : public ::testing::Test {
protected:
    // The next message the engine queued for the console, waited for with a generous deadline.
    std::string next_message() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto frame = queue->try_take()) {
                queue->release(frame->cost);
                return std::get<std::string>(frame->payload);
            }
            std::this_thread::yield();
        }
        return "nothing queued";
    }
    bool nothing_queued() { return !queue->try_take(); }

    boost::asio::io_context io;
    std::shared_ptr<ConsoleQueue> queue = std::make_shared<ConsoleQueue>(io.get_executor());
    std::shared_ptr<ConsoleRequests> requests = std::make_shared<ConsoleRequests>(ConsoleSink(queue));
    ConsoleFileSource source{{entry({"dir", "x"}, 5'000'000), entry({"docs"}, 0, proto::FileKindValue::dir)}, requests};
};

TEST_F(ConsoleRequestsTest, ListingsTeachNestedPathsAndIdsCountFromOne) {
    EXPECT_FALSE(source.open({"docs", "b.txt"}, 0));
    auto listing = std::async(std::launch::async, [&] { return source.list({"docs"}); });
    EXPECT_EQ(next_message(), R"({"type":"fileList","req":1,"path":["docs"]})");
    complete_console_request(*requests, 1, console_answer::Listed{std::vector{entry({"b.txt"}, 7)}});
    const auto entries = listing.get();
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, std::vector{entry({"b.txt"}, 7)});

    const auto opened = source.open({"docs", "b.txt"}, 2);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->entry, entry({"b.txt"}, 7));
    EXPECT_EQ(opened->reader.position(), 2u);

    // The last component of an offered item's path names it.
    const auto offered = source.open({"x"}, 0);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->entry.path, Path{"x"});
    EXPECT_FALSE(source.open({"dir"}, 0));

    auto refused = std::async(std::launch::async, [&] { return source.list({"docs"}); });
    EXPECT_EQ(next_message(), R"({"type":"fileList","req":2,"path":["docs"]})");
    complete_console_request(*requests, 2, console_answer::Listed{std::unexpected(proto::FileError(proto::FileErrorValue::busy))});
    EXPECT_EQ(refused.get().error(), proto::FileErrorValue::busy);

    auto wrong_form = std::async(std::launch::async, [&] { return source.list({}); });
    EXPECT_EQ(next_message(), R"({"type":"fileList","req":3,"path":[]})");
    complete_console_request(*requests, 3, console_answer::Data{Bytes{1}});
    EXPECT_EQ(wrong_form.get().error(), proto::FileErrorValue::closed);
}

TEST_F(ConsoleRequestsTest, ReadsAskForAtMostOneMebibyteAndAdvanceByWhatCame) {
    auto opened = source.open({"x"}, 0);
    ASSERT_TRUE(opened);
    auto& reader = opened->reader;
    Bytes buffer(4u << 20);

    auto first = std::async(std::launch::async, [&] { return reader.read(buffer); });
    EXPECT_EQ(next_message(), R"({"type":"fileRead","req":1,"path":["x"],"offset":0,"len":1048576})");
    complete_console_request(*requests, 1, console_answer::Data{Bytes(10, 0xab)});
    EXPECT_EQ(first.get().value(), 10u);
    EXPECT_EQ(buffer[9], 0xab);
    EXPECT_EQ(reader.position(), 10u);

    auto too_long = std::async(std::launch::async, [&] { return reader.read(std::span(buffer).first(4)); });
    EXPECT_EQ(next_message(), R"({"type":"fileRead","req":2,"path":["x"],"offset":10,"len":4})");
    complete_console_request(*requests, 2, console_answer::Data{Bytes(5, 1)});
    EXPECT_EQ(too_long.get().error().text(), "the console didn't give the file");
    EXPECT_EQ(reader.position(), 10u);

    const std::pair<ConsoleAnswer, const char*> failures[] = {
        {console_answer::Data{std::unexpected(proto::FileError(proto::FileErrorValue::denied))}, "permission denied"},
        {console_answer::Data{std::unexpected(proto::FileError::from_wire(12))}, "the console didn't give the file"},
        {console_answer::Listed{std::vector<proto::FileEntry>{}}, "the console didn't give the file"},
    };
    std::uint32_t req = 3;
    for (const auto& [answer, text] : failures) {
        auto read = std::async(std::launch::async, [&] { return reader.read(buffer); });
        EXPECT_NE(next_message(), "nothing queued");
        complete_console_request(*requests, req++, answer);
        EXPECT_EQ(read.get().error().text(), text);
    }

    auto at_end = std::async(std::launch::async, [&] { return reader.read(buffer); });
    EXPECT_NE(next_message(), "nothing queued");
    complete_console_request(*requests, req, console_answer::Data{Bytes{}});
    EXPECT_EQ(at_end.get().value(), 0u);

    ConsoleFileReader past_end(requests, {"x"}, 7, 7);
    EXPECT_EQ(past_end.read(buffer).value(), 0u);
    EXPECT_TRUE(nothing_queued());
}

TEST_F(ConsoleRequestsTest, UnansweredAndLateAnswersFail) {
    const auto impatient = std::make_shared<ConsoleRequests>(ConsoleSink(queue), std::chrono::milliseconds(20));
    ConsoleFileReader reader(impatient, {"x"}, 0, 100);
    Bytes buffer(8);
    EXPECT_EQ(reader.read(buffer).error().text(), "the console didn't give the file");
    EXPECT_NE(next_message(), "nothing queued");
    complete_console_request(*impatient, 1, console_answer::Data{Bytes(8, 1)});  // nobody waits any more
    EXPECT_EQ(reader.position(), 0u);

    queue->close();
    EXPECT_EQ(source.list({"docs"}).error(), proto::FileErrorValue::closed);
    EXPECT_EQ(source.open({"x"}, 0)->reader.read(buffer).error().text(), "the console didn't give the file");
}

TEST_F(ConsoleRequestsTest, AnswersComeFromTheConsolesMessages) {
    const call::FileListed listed{4, {entry({"a"}, 1)}, std::nullopt};
    EXPECT_EQ(listed_answer(listed).entries.value(), std::vector{entry({"a"}, 1)});
    const call::FileListed failed{4, {entry({"a"}, 1)}, proto::FileErrorValue::io};
    EXPECT_EQ(listed_answer(failed).entries.error(), proto::FileErrorValue::io);

    const Bytes message = {3, 4, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 'o', 'k'};
    const auto data = std::get<console_binary::FileData>(parse_console_binary(message));
    EXPECT_EQ(data_answer(data).bytes.value(), (Bytes{'o', 'k'}));
}

}  // namespace
}  // namespace tovrick::link
