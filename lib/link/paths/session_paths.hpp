#pragma once

// The paths of one session: the relay path (the server connection), the direct
// connection once one is installed, whether media uses it, and where copies of the
// control lane's frames go.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>

#include "base/watch.hpp"
#include "link/paths/frame_channel.hpp"
#include "link/paths/path_interfaces.hpp"

namespace tovrick::link {

class SessionPaths {
public:
    explicit SessionPaths(std::shared_ptr<PathConnection> server) : server_(std::move(server)) {}

    const std::shared_ptr<PathConnection>& server() const noexcept { return server_; }
    // None: media on the relay; a connection: media on it. Changes only between the two,
    // and an equal set wakes nobody.
    Watch<std::shared_ptr<PathConnection>>& media() noexcept { return media_; }
    // Raised by the host's media writer each time it gives the direct connection up.
    Watch<std::uint64_t>& direct_failures() noexcept { return direct_failures_; }
    // The direct connection while one is installed; every change wakes its readers.
    Watch<std::shared_ptr<PathConnection>>& direct() noexcept { return direct_watch_; }

    // Installs (or, with none, removes) the direct connection and its frame sender;
    // media always moves back to the relay first.
    void set_direct_path(std::shared_ptr<PathConnection> direct, std::optional<FrameSender> frames);
    std::shared_ptr<PathConnection> current_direct_path() const;
    // Whether media now uses the direct connection.
    bool set_media_path(bool direct);
    // The media writer gives `failed` up: when media still uses it, media moves to the
    // relay and the failure count goes up; whether it did.
    bool give_up_media(const std::shared_ptr<PathConnection>& failed);
    // Offers a copy of one sealed control-lane frame to the direct path; never waits.
    void mirror_frame(const SharedBytes& frame);
    // Whether frames are still offered to a direct path writer.
    bool mirroring() const;

private:
    std::shared_ptr<PathConnection> server_;
    Watch<std::shared_ptr<PathConnection>> media_{nullptr};
    Watch<std::uint64_t> direct_failures_{0};
    Watch<std::shared_ptr<PathConnection>> direct_watch_{nullptr};
    mutable std::mutex mutex_;
    std::shared_ptr<PathConnection> direct_;
    std::optional<FrameSender> frames_;
};

// The direct path's writer: writes each mirrored frame on the direct control lane and
// finishes the stream once the channel ends; a failed write ends it silently.
boost::asio::awaitable<void> run_path(std::unique_ptr<PathSendStream> stream, FrameReceiver frames);

}  // namespace tovrick::link
