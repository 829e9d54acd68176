#include "host/session/application_session.hpp"

#include <algorithm>

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "host/session/desktop_commands.hpp"
#include "host/session/stream_settings.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {
namespace {

namespace sc = link::session_command;
using V = ApplicationsStateValue;

// The window's video as one of the session's pipelines.
class WindowPipeline final : public WindowStream {
public:
    WindowPipeline(StreamPipelines& pipelines, PipelineHandle handle) : pipelines_(pipelines), handle_(std::move(handle)) {}
    // Dropped unstopped when the session task is cancelled: the thread is told to end
    // before its handle joins it.
    ~WindowPipeline() override {
        if (!handle_.control) return;
        handle_.control->stop.store(true);
        handle_.control->flow->wake();
    }
    WindowPipeline(const WindowPipeline&) = delete;
    WindowPipeline& operator=(const WindowPipeline&) = delete;
    boost::asio::awaitable<void> stop() override {
        if (handle_.control) co_await pipelines_.stop(handle_);
    }

private:
    StreamPipelines& pipelines_;
    PipelineHandle handle_;
};

HostMsgSink sink_of(link::SessionQueueHandle queue) {
    return [queue = std::move(queue)](const proto::HostMsg& message) -> Result<void> {
        if (auto sent = link::send_host_msg(queue, message); !sent) return std::unexpected(link::to_error(sent.error()));
        return {};
    };
}

// The shared window's pipeline; none once the window list check ended the sharing.
PipelineControl* window_control(const ApplicationSession& session) {
    if (!session.windows.shared()) return nullptr;
    return session.window_control.get();
}

void apply_window_settings(ApplicationSession& session) {
    if (PipelineControl* control = window_control(session)) update_pipeline_settings(*control, window_settings(session));
}

ApplicationsState window_state(platform::WindowSystem& windows, const WindowEntry& entry) {
    const auto facts = windows.window_facts(entry.handle);
    if (facts && facts->minimised) return ApplicationsState(V::minimized);
    const bool front = facts && facts->enabled && windows.foreground_window() == entry.handle;
    return ApplicationsState(front ? V::active : V::inactive);
}

// Shares `entry` after the previous window's stream stopped.
boost::asio::awaitable<Result<void>> share_window(ApplicationSession& session, WindowEntry entry) {
    co_await session.windows.stop_window_stream();
    WindowSeams& seams = session.seams;
    auto window = std::make_shared<SharedWindow>(entry.handle, entry.process);
    seams.input->focus_shared_window(*window);
    if (!seams.windows->on_default_input_desktop())
        co_return co_await session.windows.start_window_stream(ApplicationsState(V::locked));
    if (!is_window_shareable(*seams.windows, entry.handle, entry.process))
        co_return co_await session.windows.start_window_stream(ApplicationsState(V::closed));
    const ApplicationsState state = window_state(*seams.windows, entry);
    const std::uint32_t epoch = ++session.epochs;
    PipelineStart start{.captures = seams.captures,
                        .target = CaptureTarget{0, window},
                        .flow = session.flow,
                        .cursor = session.cursor,
                        .frames = session.frames,
                        .queue = session.send_queue,
                        .session_link = nullptr,
                        .settings = window_settings(session),
                        .stream = 0,
                        .hardware = seams.hardware};
    PipelineHandle pipeline = seams.pipelines->spawn(std::move(start));
    session.window_control = pipeline.control;
    auto stream = std::make_unique<WindowPipeline>(*seams.pipelines, std::move(pipeline));
    auto input = seams.input->start_window_inject_thread(window);
    session.windows.share({window, entry.description, state, std::move(stream), std::move(input), seams.clock->now()},
                          epoch);
    co_return session.windows.send_applications();
}

void view_window(ApplicationSession& session, const sc::Views& c) {
    if (!session.windows.shared() || c.views.size() != 1 || c.views.front().display != 0) return;
    session.view_limit = c.views.front().max_short;
    apply_window_settings(session);
}

void request_window_keyframe(ApplicationSession& session, const sc::Keyframe& c) {
    PipelineControl* control = window_control(session);
    if (!control) return;
    if (!c.stream || (*c.stream == 0 && keyframe_wanted(control->last_keyframe, c.after)))
        control->keyframe_requested = true;
}

}  // namespace

ApplicationSession::ApplicationSession(std::uint64_t id, link::SessionQueueHandle queue, WindowSeams s,
                                       std::shared_ptr<link::FlowState> f, link::FrameSender sender)
    : session_id(id),
      send_queue(queue),
      seams(std::move(s)),
      flow(f),
      frames(std::move(sender)),
      windows(ApplicationSeams{seams.windows, sink_of(queue), std::move(f), seams.blocking, seams.clock}) {}

proto::QualitySettings window_settings(const ApplicationSession& session) {
    proto::QualitySettings settings = session.settings;
    settings.max_short = combined_max_short(settings.max_short, session.view_limit);
    settings.draw_cursor = false;
    return settings;
}

boost::asio::awaitable<Result<void>> select_window(ApplicationSession& session, std::optional<std::uint32_t> id) {
    ApplicationWindows& windows = session.windows;
    if (!id) co_return co_await windows.start_window_stream(ApplicationsState(V::choose));
    if (const SharedWindowState* shared = windows.shared(); shared && shared->description.id == *id) {
        session.seams.input->focus_shared_window(*shared->window);
        co_return co_await windows.list_shareable_windows();
    }
    const auto& list = windows.window_list();
    const auto found = std::ranges::find_if(list, [&](const WindowEntry& e) { return e.description.id == *id; });
    if (found == list.end()) co_return co_await windows.start_window_stream(ApplicationsState(V::closed));
    WindowEntry entry = *found;
    co_return co_await share_window(session, std::move(entry));
}

void ApplicationKind::activate() {
    auto tick_now = [this] { next_list_ = session_.seams.clock->now(); };
    activate_session(consent_.activation(), consent_.services(), *session_.seams.power, session_.display_request,
                     tick_now);
}

boost::asio::awaitable<Result<void>> ApplicationKind::confirmed() {
    activate();
    co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> ApplicationKind::apply(link::SessionCommand command) {
    ApplicationSession& s = session_;
    if (!consent_.settled()) {
        // Before the answer the controller may talk, but neither pick a window nor drive one.
        if (auto* c = std::get_if<sc::Chat>(&command)) consent_.controller_chat(c->text);
        if (std::holds_alternative<sc::Input>(command) || std::holds_alternative<sc::Application>(command) ||
            std::holds_alternative<sc::Chat>(command))
            co_return Result<void>{};
    }
    if (auto* c = std::get_if<sc::Input>(&command)) {
        const SharedWindowState* shared = s.windows.shared();
        if (shared && shared->input) shared->input->send(window_input::Batch{std::move(c->events)});
    } else if (auto* c = std::get_if<sc::Settings>(&command)) {
        s.settings = c->settings;
        apply_window_settings(s);
    } else if (auto* c = std::get_if<sc::Keyframe>(&command)) {
        request_window_keyframe(s, *c);
    } else if (auto* c = std::get_if<sc::Views>(&command)) {
        view_window(s, *c);
    } else if (auto* c = std::get_if<sc::Application>(&command)) {
        co_return co_await select_window(s, c->window);
    } else if (auto* c = std::get_if<sc::ClipboardFiles>(&command)) {
        if (c->offer) c->offer->send_ready();
    } else if (auto* c = std::get_if<sc::Terminal>(&command)) {
        link::send_terminal_failed(s.send_queue, c->request);
    }
    co_return Result<void>{};
}

link::Clock::time_point ApplicationKind::next_event() const {
    return consent_.settled() ? next_list_ : link::Clock::time_point::max();
}

bool ApplicationKind::event_due(link::Clock::time_point now) {
    if (consent_.event_ready()) return true;
    return consent_.settled() && tick_due(next_list_, kWindowListPeriod, now);
}

Result<EventOutcome> ApplicationKind::answered(ConsentEvent event) {
    const std::uint64_t id = session_.session_id;
    if (auto outcome = answer_unless_accepted(session_.send_queue, id, event)) return std::move(*outcome);
    trace::info(log_target, "local user accepted remote session", {{"session_id", id}});
    activate();
    return EventOutcome::carry_on;
}

boost::asio::awaitable<Result<EventOutcome>> ApplicationKind::handle_event() {
    if (auto event = consent_.take_event()) co_return answered(std::move(*event));
    auto listed = co_await session_.windows.list_shareable_windows();
    if (!listed) co_return std::unexpected(listed.error());
    co_return EventOutcome::carry_on;
}

std::vector<std::shared_ptr<link::FlowState>> ApplicationKind::running_flows() const {
    if (!session_.windows.shared()) return {};
    return {session_.flow};
}

}  // namespace tovrick::host
