#pragma once

// Requests from the engine to the console: listings and reads of the files the
// console offered to a host. Each request is one message out and one answer back,
// taken up by the blocking thread that waits for it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "link/console/console_binary.hpp"
#include "link/console/console_request.hpp"
#include "link/console/console_sink.hpp"

namespace tovrick::link {

namespace console_answer {
// The fileListed call: the entries of the listed folder, or why there are none.
struct Listed {
    std::expected<std::vector<proto::FileEntry>, proto::FileError> entries;
};
// The binary file-data answer: the bytes read, possibly none, or why there are none.
struct Data {
    std::expected<std::vector<std::uint8_t>, proto::FileError> bytes;
};
}  // namespace console_answer

using ConsoleAnswer = std::variant<console_answer::Listed, console_answer::Data>;

console_answer::Listed listed_answer(const call::FileListed& call);
console_answer::Data data_answer(const console_binary::FileData& answer);

inline constexpr std::chrono::seconds kConsoleAnswerWait{60};

// One console's table of requests waiting for their answer; ids start at 1.
class ConsoleRequests {
public:
    explicit ConsoleRequests(ConsoleSink sink, std::chrono::milliseconds wait = kConsoleAnswerWait)
        : sink_(std::move(sink)), wait_(wait) {}

    // Sends `fileList` and waits for its answer, blocking this thread.
    std::optional<ConsoleAnswer> list(const std::vector<std::string>& path);
    // Sends `fileRead` and waits for its answer, blocking this thread.
    std::optional<ConsoleAnswer> read(const std::vector<std::string>& path, std::uint64_t offset, std::uint32_t len);

    // Hands the answer to the request's waiter; dropped when nobody waits for that id.
    void complete(std::uint32_t req, ConsoleAnswer answer);

private:
    template <class Message>
    std::optional<ConsoleAnswer> exchange(Message message);

    ConsoleSink sink_;
    std::chrono::milliseconds wait_;
    std::atomic<std::uint32_t> next_id_{1};
    std::mutex mutex_;
    std::map<std::uint32_t, std::promise<ConsoleAnswer>> pending_;
};

void complete_console_request(ConsoleRequests& requests, std::uint32_t req, ConsoleAnswer answer);

// A blocking reader of one file the console offered; at most 1 MiB per exchange.
class ConsoleFileReader {
public:
    ConsoleFileReader(std::shared_ptr<ConsoleRequests> requests, std::vector<std::string> path, std::uint64_t position,
                      std::uint64_t end)
        : requests_(std::move(requests)), path_(std::move(path)), position_(position), end_(end) {}

    // Bytes read into `buffer`, 0 at the end of the file.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);
    std::uint64_t position() const noexcept { return position_; }

private:
    std::shared_ptr<ConsoleRequests> requests_;
    std::vector<std::string> path_;
    std::uint64_t position_;
    std::uint64_t end_;
};

// An opened file: its reader, and its entry with the file's name as its one-component path.
struct OpenedConsoleFile {
    ConsoleFileReader reader;
    proto::FileEntry entry;
};

// The items of one offerFiles call as the clipboard-file service serves them to the
// host: listings and reads go to the console, and a file inside an offered folder can
// be opened once a listing has returned it.
class ConsoleFileSource {
public:
    ConsoleFileSource(std::vector<proto::FileEntry> items, std::shared_ptr<ConsoleRequests> requests)
        : items_(std::move(items)), requests_(std::move(requests)) {}

    std::vector<proto::FileEntry> items() const { return items_; }
    std::expected<std::vector<proto::FileEntry>, proto::FileError> list(const std::vector<std::string>& path);
    std::optional<OpenedConsoleFile> open(const std::vector<std::string>& path, std::uint64_t offset);

private:
    std::optional<proto::FileEntry> find(const std::vector<std::string>& path);

    const std::vector<proto::FileEntry> items_;
    std::shared_ptr<ConsoleRequests> requests_;
    std::mutex mutex_;
    std::map<std::vector<std::string>, proto::FileEntry> learned_;
};

}  // namespace tovrick::link
