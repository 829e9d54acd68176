#pragma once

// The part of a desktop (or view-only) session's state that follows the host's displays:
// the display list, the stream views and the pipeline showing each view.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "host/capture/capture_registry.hpp"
#include "host/capture/capture_source.hpp"
#include "host/capture/cursor_state.hpp"
#include "host/pipeline/pipeline_control.hpp"
#include "host/session/session_devices.hpp"
#include "host/session/state_notices.hpp"
#include "host/session/stream_pipelines.hpp"
#include "host/session/virtual_displays.hpp"
#include "link/clock/clock.hpp"
#include "link/console/local_clipboard.hpp"
#include "link/host/session/host_session.hpp"
#include "link/paths/frame_channel.hpp"

namespace tovrick::host {

inline constexpr std::size_t kMaxStreams = 4;

// What the session's displays are shown with; everything outlives the session.
struct DisplaySeams {
    StreamPipelines* pipelines = nullptr;
    CaptureRegistry* captures = nullptr;
    std::shared_ptr<DisplayBackend> backend;  // the display enumeration
    VirtualDisplays* virtual_displays = nullptr;
    boost::asio::any_io_executor blocking;  // where displays are enumerated
    link::Clock* clock = nullptr;
};

// The displays and views saved while the session shows an extended virtual display.
struct RememberedTopology {
    std::vector<proto::DisplayInfo> displays;
    std::vector<proto::StreamView> views;
};

// The views and audio wish kept while the local user has not answered yet.
struct PendingViews {
    std::vector<proto::StreamView> views;
    bool audio = false;
};

struct DesktopSession {
    DesktopSession(std::uint64_t id, link::SessionQueueHandle queue, bool only_view, DisplaySeams s)
        : session_id(id), send_queue(queue), view_only(only_view), seams(std::move(s)), notices(id, queue, only_view) {}

    std::uint64_t session_id;
    link::SessionQueueHandle send_queue;
    bool view_only;
    DisplaySeams seams;
    std::vector<proto::DisplayInfo> displays;
    std::vector<proto::StreamView> views;  // view i is shown by stream i
    std::array<std::optional<PipelineHandle>, kMaxStreams> streams;
    link::SessionFlows flows;
    std::array<std::optional<link::FrameSender>, kMaxStreams> frames;  // one per stream
    std::shared_ptr<void> session_link;  // held by every encoder thread
    proto::QualitySettings settings;
    std::shared_ptr<CursorState> cursor = std::make_shared<CursorState>();
    std::unique_ptr<InputThread> input;
    std::unique_ptr<link::LocalClipboard> clipboard;  // armed with the clipboard permission
    std::unique_ptr<AudioSubscription> audio;
    bool mic_wanted = false;
    // While the session feeds the virtual microphone: its microphone session's state.
    std::shared_ptr<const MicStateWatch> mic_session;
    std::optional<PendingViews> pending;
    std::optional<RememberedTopology> remembered;
    bool privacy_at_start = false;
    bool display_request = false;  // holds a keep-display-on count
    StateNotices notices;
};

}  // namespace tovrick::host
