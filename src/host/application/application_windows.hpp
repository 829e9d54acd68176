#pragma once

// Sharing one application window in a session: the list of windows a controller may
// choose from, the watch over the shared window, and the `Applications` messages that
// tell the controller where sharing stands.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "host/application/window_input.hpp"
#include "host/application/window_rules.hpp"
#include "host/pipeline/pipeline_control.hpp"
#include "link/flow/flow_state.hpp"
#include "link/clock/clock.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::host {

using proto::ApplicationsState;
using proto::ApplicationsStateValue;

// Where messages to the controller go (one offer to the session's send queue); a
// refusal is the queue's error.
using HostMsgSink = std::function<Result<void>(const proto::HostMsg&)>;

// Window ids of a session: counting up from the last one given, never reused.
class WindowIds {
public:
    explicit WindowIds(std::uint32_t last = 0) : last_(last) {}
    // "window id space exhausted" once the last id was 4,294,967,295.
    Result<std::uint32_t> next();

private:
    std::uint32_t last_;
};

// The shared window's video; stopping waits until its thread has ended.
class WindowStream {
public:
    virtual ~WindowStream() = default;
    virtual boost::asio::awaitable<void> stop() = 0;
};

// A window stream on its own encoder thread, joined on `blocking`.
class PipelineWindowStream final : public WindowStream {
public:
    PipelineWindowStream(PipelineHandle handle, boost::asio::thread_pool& blocking)
        : handle_(std::move(handle)), blocking_(blocking) {}
    boost::asio::awaitable<void> stop() override;

private:
    PipelineHandle handle_;
    boost::asio::thread_pool& blocking_;
};

// The window being shared, as the session driver started it.
struct SharedWindowState {
    std::shared_ptr<SharedWindow> window;
    proto::AppWindow description;
    ApplicationsState state;
    std::unique_ptr<WindowStream> stream;
    std::unique_ptr<WindowInputThread> input;  // none when it couldn't start
    link::Clock::time_point since{};  // sharing started, or the window was last seen minimised
};

struct ApplicationSeams {
    platform::WindowSystem* windows = nullptr;
    HostMsgSink send;
    std::shared_ptr<link::FlowState> flow;  // stream 0's
    boost::asio::any_io_executor blocking;  // where the window list is built
    const link::Clock* clock = nullptr;
};

// The application state of one session. Runs on the session's task.
class ApplicationWindows {
public:
    // `ids` is where the session's window ids count on from.
    explicit ApplicationWindows(ApplicationSeams seams, WindowIds ids = WindowIds())
        : seams_(std::move(seams)), ids_(ids) {}

    // Stops any sharing and offers a fresh window list with `state`; fails with "window
    // id space exhausted", or with the queue's error.
    boost::asio::awaitable<Result<void>> start_window_stream(ApplicationsState state);
    // Ends the sharing, if any, and empties the window list.
    boost::asio::awaitable<void> stop_window_stream();
    // The periodic check (every 300 ms): refreshes the list when asked or when the desktop
    // changed, follows the shared window's state, and tells the controller of changes.
    boost::asio::awaitable<Result<void>> list_shareable_windows();
    // While a window is shared: its state and description. Otherwise nothing is sent.
    Result<void> send_applications();

    // Takes over a window the driver started sharing under `epoch`.
    void share(SharedWindowState shared, std::uint32_t epoch);
    void request_refresh() noexcept { refresh_requested_ = true; }

    const std::vector<WindowEntry>& window_list() const noexcept { return windows_; }
    const SharedWindowState* shared() const noexcept { return shared_ ? &*shared_ : nullptr; }

private:
    ApplicationsState watched_state(bool on_default);

    ApplicationSeams seams_;
    std::optional<SharedWindowState> shared_;
    std::vector<WindowEntry> windows_;
    WindowIds ids_;
    std::uint32_t epoch_ = 0;
    bool refresh_requested_ = false;
    bool built_on_default_ = true;  // the input desktop was the default one when the list was built
};

}  // namespace tovrick::host
