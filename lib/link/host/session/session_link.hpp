#pragma once

// What the session set-up starts for an admitted controller: its queues and channels,
// the shared records of the receive side, and the tasks the session task takes down.

#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "link/direct/direct_host.hpp"
#include "link/host/session/controller_streams.hpp"
#include "link/host/session/file_sink.hpp"
#include "link/host/session/media_moved.hpp"
#include "link/host/session/media_writer.hpp"
#include "link/lanes/task_set.hpp"
#include "link/paths/frame_channel.hpp"
#include "link/paths/session_paths.hpp"
#include "link/queue/session_queue.hpp"

namespace tovrick::link {

// What the host link lends the set-up of each session.
struct SessionSetup {
    std::shared_ptr<PathConnection> server;  // the relay path's datagrams
    // The direct endpoint of the control connection; none (the WebSocket fallback): the
    // session has no direct path.
    std::shared_ptr<DirectHub> hub;
    GatherInputs addresses;  // `observed`: the host as the server saw it for this session
    bool peer_is_local = false;
    boost::asio::any_io_executor blocking;  // the blocking pool, for file-manager requests
    std::size_t video_frame_places = kVideoFramePlaces;
    std::size_t audio_packet_places = kAudioPacketPlaces;
    // The clipboard-file service with the session's sink as its outlet; unset: none.
    std::function<std::shared_ptr<ClipboardFileService>(std::shared_ptr<FileSink>)> file_service;
    // The session's remote file manager; unset: none.
    std::function<std::shared_ptr<FsManager>()> file_manager;
    std::shared_ptr<Random> random = system_random();  // where the receive loop starts each round
};

// A task's handle with what it ended with, if it ended by itself.
struct SessionTask {
    TaskHandle handle;
    std::shared_ptr<std::optional<Result<void>>> result;
};

// Starts `task` and keeps its result.
SessionTask spawn_session_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<Result<void>> task);

// The tasks a session runs beside its driver; whatever is still running when this goes
// is aborted.
struct SessionTasks {
    explicit SessionTasks(const boost::asio::any_io_executor& executor) : feeds(executor) {}
    SessionTasks(const SessionTasks&) = delete;
    SessionTasks& operator=(const SessionTasks&) = delete;
    ~SessionTasks();

    TaskSet feeds;  // the lanes' streams into their merges
    std::optional<SessionTask> media_writer;
    std::optional<TaskHandle> direct;
    std::optional<SessionTask> receive_loop;
};

// What the session set-up made for the driver and the session task.
struct SessionLink {
    std::optional<SessionQueueHandle> queue;  // the lanes' senders: released, the writers drain and end
    std::array<std::optional<FrameSender>, video_stream_count> video_frames;
    std::optional<FrameSender> audio_packets;
    std::array<std::shared_ptr<FrameStreamHistory>, video_stream_count> histories;
    std::shared_ptr<SessionPaths> paths;
    std::shared_ptr<LaneConnection> relay;  // the relay path the session's lanes open on
    std::shared_ptr<PathMerge> control_path;
    std::shared_ptr<PathMerge> bulk_path;
    std::shared_ptr<SessionCommands> commands;  // the driver takes them
    std::shared_ptr<ReceiveOutlets> outlets;
    std::shared_ptr<ControllerLiveness> liveness;
    std::shared_ptr<SharedInputClock> input_clock;
    std::shared_ptr<HandshakeConfirmed> confirmed;
    std::shared_ptr<SessionStart> direct_start;  // one permit once the session started
    std::shared_ptr<DirectPathNotices> direct_notices;  // the driver takes them
    std::shared_ptr<FileSink> file_sink;
    std::shared_ptr<ClipboardFileService> files;
    std::shared_ptr<FsManager> fs;
    std::unique_ptr<SessionTasks> tasks;
};

}  // namespace tovrick::link
