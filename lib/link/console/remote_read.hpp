#pragma once

// The console's reads of the files the host offered. A listing comes back as the
// call's reply, data as one binary message [FFFFFFFF][req][status][data]. Each runs
// as a task of its own, so a slow host never holds up the console loop.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async_lock.hpp"
#include "link/console/console_out.hpp"
#include "link/console/console_sink.hpp"
#include "proto/clipboard_files_msg.hpp"

namespace tovrick::link {

inline constexpr std::uint32_t kLargestRemoteRead = 1u << 20;

using RemoteListing = std::expected<std::vector<proto::FileEntry>, proto::FileError>;

// One file of the host's offer, as the session's clipboard-file service opened it.
class RemoteFileReader {
public:
    virtual ~RemoteFileReader() = default;
    virtual std::uint64_t size() const = 0;
    virtual void set_position(std::uint64_t position) = 0;
    // Reads up to the buffer's length from the host at the position and moves the
    // position on by what came: that count, 0 at the end of the file.
    virtual boost::asio::awaitable<std::expected<std::size_t, proto::FileError>> fetch_remote_file(
        std::span<std::uint8_t> buffer) = 0;
};

// An open remote file, shared by every read of it; the reads take turns.
struct OpenRemoteFile {
    OpenRemoteFile(boost::asio::any_io_executor executor, std::unique_ptr<RemoteFileReader> file)
        : turn(std::move(executor)), reader(std::move(file)) {}

    AsyncLock turn;
    const std::unique_ptr<RemoteFileReader> reader;
};

// Listings of the host's offer, through the session's clipboard-file service.
class RemoteFileLister {
public:
    virtual ~RemoteFileLister() = default;
    virtual boost::asio::awaitable<RemoteListing> list_remote_files(std::uint32_t clip, std::vector<std::string> path,
                                                                    bool recursive) = 0;
};

// Reads at most 1 MiB from `offset` and sends it as one binary message; without a
// file (the session or the file is gone) the status is expired.
boost::asio::awaitable<void> answer_remote_read(std::uint32_t req, std::shared_ptr<OpenRemoteFile> file,
                                                std::uint64_t offset, std::uint32_t length, ConsoleSink sink);

// Lists the folder and replies with {"entries":[...],"error":...}, a success even
// when the listing failed.
boost::asio::awaitable<void> answer_remote_list(std::optional<std::uint32_t> id, std::shared_ptr<RemoteFileLister> files,
                                                std::uint32_t clip, std::vector<std::string> path, bool recursive,
                                                ConsoleSink sink);

JsonText remote_listing_json(const RemoteListing& listing);

}  // namespace tovrick::link
