#include "link/console/remote_read.hpp"

#include <algorithm>

#include "base/json_writer.hpp"
#include "link/console/console_binary.hpp"
#include "link/console/console_senders.hpp"

namespace tovrick::link {
namespace {

void send_remote_read_answer(const ConsoleSink& sink, std::uint32_t req,
                             const std::expected<std::span<const std::uint8_t>, proto::FileError>& data) {
    auto answer = std::make_shared<const std::vector<std::uint8_t>>(remote_read_answer(req, data));
    (void)queue_console_frame(sink, ConsoleFrame::binary(std::move(answer)));
}

}  // namespace

boost::asio::awaitable<void> answer_remote_read(std::uint32_t req, std::shared_ptr<OpenRemoteFile> file,
                                                std::uint64_t offset, std::uint32_t length, ConsoleSink sink) {
    if (!file) {
        send_remote_read_answer(sink, req, std::unexpected(proto::FileError(proto::FileErrorValue::expired)));
        co_return;
    }
    auto turn = co_await file->turn.lock();
    RemoteFileReader& reader = *file->reader;
    reader.set_position(std::min(offset, reader.size()));
    std::vector<std::uint8_t> buffer(std::min(length, kLargestRemoteRead));
    std::size_t filled = 0;
    std::optional<proto::FileError> failure;
    while (filled < buffer.size()) {
        const std::span<std::uint8_t> rest = std::span(buffer).subspan(filled);
        auto read = co_await reader.fetch_remote_file(rest);
        if (!read) {
            failure = read.error();
            break;
        }
        if (*read == 0) break;
        filled += std::min(*read, buffer.size() - filled);
    }
    if (failure)
        send_remote_read_answer(sink, req, std::unexpected(*failure));
    else
        send_remote_read_answer(sink, req, std::span<const std::uint8_t>(buffer).first(filled));
}

JsonText remote_listing_json(const RemoteListing& listing) {
    JsonText text{""};
    JsonWriter out(text.json);
    out.begin_object().key("entries");
    write_file_entries(out, listing ? *listing : std::vector<proto::FileEntry>{});
    out.key("error");
    if (listing)
        out.null();
    else
        write_file_error(out, listing.error());
    out.end_object();
    return text;
}

boost::asio::awaitable<void> answer_remote_list(std::optional<std::uint32_t> id, std::shared_ptr<RemoteFileLister> files,
                                                std::uint32_t clip, std::vector<std::string> path, bool recursive,
                                                ConsoleSink sink) {
    const auto listing = co_await files->list_remote_files(clip, std::move(path), recursive);
    send_reply(sink, id, remote_listing_json(listing));
}

}  // namespace tovrick::link
