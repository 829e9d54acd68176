#include "host/application/application_windows.hpp"

#include <limits>

#include "base/run_blocking.hpp"

namespace tovrick::host {

namespace {

constexpr auto kFirstFrameDeadline = std::chrono::seconds(8);

ApplicationsState state_of(ApplicationsStateValue value) { return ApplicationsState(value); }

bool leaves_the_window(ApplicationsState state) {
    return state == state_of(ApplicationsStateValue::closed) || state == state_of(ApplicationsStateValue::locked) ||
           state == state_of(ApplicationsStateValue::failed);
}

}  // namespace

boost::asio::awaitable<void> PipelineWindowStream::stop() { co_await stop_pipeline(handle_, blocking_); }

void ApplicationWindows::share(SharedWindowState shared, std::uint32_t epoch) {
    shared_ = std::move(shared);
    epoch_ = epoch;
}

boost::asio::awaitable<void> ApplicationWindows::stop_window_stream() {
    std::optional<SharedWindowState> shared = std::exchange(shared_, std::nullopt);
    if (shared) {
        if (shared->input) shared->input->stop();
        if (shared->stream) co_await shared->stream->stop();
        seams_.flow->flow_reset();
    }
    windows_.clear();
}

Result<std::uint32_t> WindowIds::next() {
    if (last_ == std::numeric_limits<std::uint32_t>::max()) return fail("window id space exhausted");
    return ++last_;
}

boost::asio::awaitable<Result<void>> ApplicationWindows::start_window_stream(ApplicationsState state) {
    co_await stop_window_stream();
    refresh_requested_ = false;
    const bool on_default = seams_.windows->on_default_input_desktop();
    built_on_default_ = on_default;
    if (!on_default) {
        const proto::HostMsg locked = proto::host_msg::Applications{state_of(ApplicationsStateValue::locked), {}, 0};
        co_return seams_.send(locked);
    }
    platform::WindowSystem* windows = seams_.windows;
    auto enumerate = [windows] { return enumerate_windows(*windows); };
    std::vector<WindowEntry> list = co_await run_blocking(seams_.blocking, std::move(enumerate));
    proto::host_msg::Applications message{state, {}, 0};
    for (WindowEntry& entry : list) {
        auto id = ids_.next();
        if (!id) co_return std::unexpected(id.error());
        entry.description.id = *id;
        message.windows.push_back(entry.description);
    }
    windows_ = std::move(list);
    co_return seams_.send(proto::HostMsg(std::move(message)));
}

ApplicationsState ApplicationWindows::watched_state(bool on_default) {
    if (!on_default) return state_of(ApplicationsStateValue::locked);
    SharedWindowState& shared = *shared_;
    const SharedWindow& window = *shared.window;
    const auto facts = seams_.windows->window_facts(window.handle);
    if (window.closed.load() || !facts || !is_window_shareable(*facts, window.process))
        return state_of(ApplicationsStateValue::closed);
    if (window.failed.load()) return state_of(ApplicationsStateValue::failed);
    const auto now = seams_.clock->now();
    if (facts->minimised) {
        shared.since = now;
        return state_of(ApplicationsStateValue::minimized);
    }
    if (!window.delivered.load() && now - shared.since > kFirstFrameDeadline)
        return state_of(ApplicationsStateValue::failed);
    const bool front = seams_.windows->foreground_window() == window.handle && facts->enabled;
    return state_of(front ? ApplicationsStateValue::active : ApplicationsStateValue::inactive);
}

boost::asio::awaitable<Result<void>> ApplicationWindows::list_shareable_windows() {
    const bool on_default = seams_.windows->on_default_input_desktop();
    if (!shared_) {
        if (!refresh_requested_ && on_default == built_on_default_) co_return Result<void>{};
        const ApplicationsState choose = state_of(ApplicationsStateValue::choose);
        auto started = co_await start_window_stream(choose);
        co_return started;
    }
    ApplicationsState state = watched_state(on_default);
    std::optional<proto::AppWindow> description;
    if (!leaves_the_window(state)) {
        const SharedWindow& window = *shared_->window;
        description = describe_window(*seams_.windows, window.handle, window.process, shared_->description.id);
        if (!description) state = state_of(ApplicationsStateValue::closed);
    }
    if (leaves_the_window(state)) {
        auto started = co_await start_window_stream(state);
        co_return started;
    }
    if (state == shared_->state && *description == shared_->description) co_return Result<void>{};
    if (state != state_of(ApplicationsStateValue::active) && shared_->input)
        shared_->input->send(window_input::Release{});
    shared_->state = state;
    shared_->description = std::move(*description);
    co_return send_applications();
}

Result<void> ApplicationWindows::send_applications() {
    if (!shared_) return {};
    const proto::HostMsg message = proto::host_msg::Applications{shared_->state, {shared_->description}, epoch_};
    return seams_.send(message);
}

}  // namespace tovrick::host
