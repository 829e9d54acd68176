#pragma once

// What a host session needs of the subsystems around it: media feedback, the
// microphone, the clipboard-file service and file manager, terminals, devices and the
// display manager. Each is a narrow interface that its own subsystem fills.

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "proto/clipboard_files_msg.hpp"
#include "proto/fs_msg.hpp"
#include "proto/terminal_msg.hpp"

namespace tovrick::link {

using ControllerKey = std::array<std::uint8_t, 32>;

// The session's flow control as the receive loop feeds it; a stream index beyond the
// session's streams is ignored.
class MediaFeedback {
public:
    virtual ~MediaFeedback() = default;
    virtual void ack(std::uint8_t stream, std::uint32_t seq, std::uint64_t arrived) = 0;
    // Whether recovery starts (newer frame streams are then abandoned).
    virtual bool lost(std::uint8_t stream, std::uint32_t decoded) = 0;
    virtual void report(std::uint8_t stream, std::uint32_t frames, std::uint32_t stalled) = 0;
    // Media moved to another path; `full` when the path itself changed.
    virtual void reset_flow_windows(bool full) = 0;
};

// Takes one microphone packet (media header and Opus data) at a time.
class MicSink {
public:
    virtual ~MicSink() = default;
    virtual void deliver(std::span<const std::uint8_t> packet) = 0;
};

// The peer's new clipboard-file offer, handed to the session driver.
class PeerFileOffer {
public:
    virtual ~PeerFileOffer() = default;
    // Tells the peer its offer is on the clipboard.
    virtual void send_ready() = 0;
};

// The session's clipboard-file service.
class ClipboardFileService {
public:
    virtual ~ClipboardFileService() = default;
    // A handle of the peer's new offer when `message` was one, else null.
    virtual std::shared_ptr<PeerFileOffer> handle_file_msg(proto::FileMsg message) = 0;
    // The controller's clipboard now holds text.
    virtual void withdraw_peer_offer() = 0;
    // Aborts every fetch and drops all offers; cannot fail.
    virtual void close_file_service() = 0;
};

// The session's remote file manager.
class FsManager {
public:
    virtual ~FsManager() = default;
    // In this state requests are dropped unanswered.
    virtual bool denies_access() const = 0;
    // Blocking: runs on a worker of the blocking pool, never on the session's strand.
    virtual std::vector<proto::FsResponse> run_fs_manager(proto::FsRequest request) = 0;
    virtual void close_all_transfers() = 0;
};

// A terminal session's hold on the terminal registry.
class TerminalAttachment {
public:
    virtual ~TerminalAttachment() = default;
    // Serves one request of a consented terminal session (open, resume, input, resize,
    // acknowledge, close).
    virtual boost::asio::awaitable<void> handle_term_request(proto::TermRequest request) = 0;
    // Aborts the output-forwarding tasks at once.
    virtual void drop_link_handles() = 0;
    // close: end the session's terminals; otherwise keep them detached for a resume.
    virtual void detach_terminals(bool close) = 0;
};

// Process-wide devices and displays that sessions share, each behind its own lock.
class HostDevices {
public:
    virtual ~HostDevices() = default;
    // A desktop or view-only session starts: registered with the virtual display
    // manager, which is started on first need and woken to re-plan.
    virtual void add_display_session(std::uint64_t session_id) = 0;
    // After a clean end: the session's gamepads that are not marked departed are
    // unplugged; the number unplugged.
    virtual std::size_t unplug_gamepads_of(std::uint64_t session_id, const ControllerKey& controller) = 0;
    // After a clean end: the virtual microphone is unplugged at once when this session
    // still owns it and no newer request is pending.
    virtual void unplug_mic_of(std::uint64_t session_id) = 0;
};

}  // namespace tovrick::link
