#include "link/console/console_requests.hpp"

#include <algorithm>

#include "link/console/console_senders.hpp"

namespace tovrick::link {
namespace {

constexpr std::uint32_t kLargestRead = 1u << 20;
constexpr std::string_view kNotGiven = "the console didn't give the file";

}  // namespace

console_answer::Listed listed_answer(const call::FileListed& call) {
    if (call.error) return {std::unexpected(*call.error)};
    return {call.entries};
}

console_answer::Data data_answer(const console_binary::FileData& answer) {
    if (!answer.data) return {std::unexpected(answer.data.error())};
    return {std::vector<std::uint8_t>(answer.data->begin(), answer.data->end())};
}

template <class Message>
std::optional<ConsoleAnswer> ConsoleRequests::exchange(Message message) {
    const std::uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    std::future<ConsoleAnswer> answer;
    {
        const std::lock_guard lock(mutex_);
        answer = pending_[id].get_future();
    }
    message.req = id;
    const bool queued = serialize_console_out(sink_, message);
    const bool answered = queued && answer.wait_for(wait_) == std::future_status::ready;
    {
        const std::lock_guard lock(mutex_);
        pending_.erase(id);
    }
    if (!answered) return std::nullopt;
    return answer.get();
}

std::optional<ConsoleAnswer> ConsoleRequests::list(const std::vector<std::string>& path) {
    return exchange(console_out::FileList{0, path});
}

std::optional<ConsoleAnswer> ConsoleRequests::read(const std::vector<std::string>& path, std::uint64_t offset,
                                                   std::uint32_t len) {
    return exchange(console_out::FileRead{0, path, offset, len});
}

void ConsoleRequests::complete(std::uint32_t req, ConsoleAnswer answer) {
    const std::lock_guard lock(mutex_);
    const auto it = pending_.find(req);
    if (it == pending_.end()) return;
    it->second.set_value(std::move(answer));
    pending_.erase(it);
}

void complete_console_request(ConsoleRequests& requests, std::uint32_t req, ConsoleAnswer answer) {
    requests.complete(req, std::move(answer));
}

Result<std::size_t> ConsoleFileReader::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty() || position_ >= end_) return 0;
    const auto len = static_cast<std::uint32_t>(std::min<std::uint64_t>({buffer.size(), end_ - position_, kLargestRead}));
    const auto answer = requests_->read(path_, position_, len);
    const auto* data = answer ? std::get_if<console_answer::Data>(&*answer) : nullptr;
    if (data && !data->bytes && data->bytes.error() == proto::FileErrorValue::denied) return fail("permission denied");
    // More than was asked for would carry the reader past the file's declared end.
    if (!data || !data->bytes || data->bytes->size() > len) return fail(std::string(kNotGiven));
    std::copy(data->bytes->begin(), data->bytes->end(), buffer.begin());
    position_ += data->bytes->size();
    return data->bytes->size();
}

std::expected<std::vector<proto::FileEntry>, proto::FileError> ConsoleFileSource::list(
    const std::vector<std::string>& path) {
    const auto answer = requests_->list(path);
    const auto* listed = answer ? std::get_if<console_answer::Listed>(&*answer) : nullptr;
    if (!listed) return std::unexpected(proto::FileError(proto::FileErrorValue::closed));
    if (!listed->entries) return std::unexpected(listed->entries.error());
    const std::lock_guard lock(mutex_);
    for (const proto::FileEntry& entry : *listed->entries) {
        std::vector<std::string> full = path;
        full.insert(full.end(), entry.path.begin(), entry.path.end());
        learned_.insert_or_assign(std::move(full), entry);
    }
    return *listed->entries;
}

std::optional<proto::FileEntry> ConsoleFileSource::find(const std::vector<std::string>& path) {
    if (path.size() == 1) {
        for (const proto::FileEntry& item : items_)
            if (!item.path.empty() && item.path.back() == path.front()) return item;
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    const auto it = learned_.find(path);
    if (it == learned_.end()) return std::nullopt;
    return it->second;
}

std::optional<OpenedConsoleFile> ConsoleFileSource::open(const std::vector<std::string>& path, std::uint64_t offset) {
    auto entry = find(path);
    if (!entry) return std::nullopt;
    const std::string name = entry->path.empty() ? std::string() : entry->path.back();
    entry->path = {name};
    return OpenedConsoleFile{ConsoleFileReader(requests_, path, offset, entry->size), std::move(*entry)};
}

}  // namespace tovrick::link
