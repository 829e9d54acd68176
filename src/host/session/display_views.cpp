#include "host/session/display_views.hpp"

#include <algorithm>
#include <string>

#include "base/run_blocking.hpp"
#include "base/trace.hpp"
#include "host/capture/process_capture.hpp"
#include "host/host_log.hpp"
#include "host/session/stream_settings.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using proto::DisplayInfo;
using proto::StreamView;

constexpr auto kDisplayPollStep = 300ms;

std::string describe(std::span<const StreamView> views) {
    std::string text = "[";
    for (const StreamView& v : views) {
        if (text.size() > 1) text += ", ";
        text += std::to_string(v.display) + "@" + std::to_string(v.max_short);
    }
    return text + "]";
}

std::string describe(std::span<const DisplayInfo> displays) {
    std::string text = "[";
    for (const DisplayInfo& d : displays) {
        if (text.size() > 1) text += ", ";
        text += std::to_string(d.index) + ":" + d.name + " " + std::to_string(d.width) + "x" +
                std::to_string(d.height) + "+" + std::to_string(d.x) + "+" + std::to_string(d.y) +
                (d.primary ? " primary" : "");
    }
    return text + "]";
}

bool same_displays(std::span<const StreamView> a, std::span<const StreamView> b) {
    return std::ranges::equal(a, b, [](const StreamView& x, const StreamView& y) { return x.display == y.display; });
}

bool force_cursor(const DesktopSession& session) { return session.view_only || session.remembered.has_value(); }

Result<void> start_stream(DesktopSession& session, std::uint8_t stream, const StreamView& view) {
    if (!session.frames[stream] || !session.flows[stream]) return std::unexpected(Error::bug("one per stream"));
    PipelineStart start{.captures = session.seams.captures,
                        .target = CaptureTarget{view.display},
                        .flow = session.flows[stream],
                        .cursor = session.cursor,
                        .frames = *session.frames[stream],
                        .queue = session.send_queue,
                        .session_link = session.session_link,
                        .settings = stream_settings(session.settings, view, force_cursor(session)),
                        .stream = stream};
    session.streams[stream] = session.seams.pipelines->spawn(std::move(start));
    return {};
}

boost::asio::awaitable<void> stop_stream(DesktopSession& session, std::uint8_t stream) {
    if (!session.streams[stream]) co_return;
    co_await session.seams.pipelines->stop(*session.streams[stream]);
    session.streams[stream].reset();
}

struct DisplaySnapshot {
    std::vector<DisplayInfo> displays;
    DisplayNames names;
};

// The index of the virtual display when it sits, not primary, at a primary display's place.
std::optional<std::uint8_t> mirrored_virtual_display(const DisplaySnapshot& now) {
    if (!now.names.virtual_display) return std::nullopt;
    const auto primary = std::ranges::find_if(now.displays, &DisplayInfo::primary);
    if (primary == now.displays.end()) return std::nullopt;
    for (const DisplayInfo& d : now.displays)
        if (!d.primary && d.name == *now.names.virtual_display && d.x == primary->x && d.y == primary->y)
            return d.index;
    return std::nullopt;
}

// The old views on the new list, each following its display by name.
std::vector<StreamView> carry_views(std::span<const StreamView> views, std::span<const DisplayInfo> before,
                                    std::span<const DisplayInfo> now, const std::optional<std::string>& excluded) {
    std::vector<StreamView> carried;
    for (const StreamView& view : views) {
        if (view.display >= before.size()) continue;
        const std::string& name = before[view.display].name;
        if (excluded && name == *excluded) continue;
        const auto found = std::ranges::find(now, name, &DisplayInfo::name);
        if (found != now.end()) carried.push_back({found->index, view.max_short});
    }
    if (!carried.empty()) return carried;
    for (const DisplayInfo& d : now)
        if (!excluded || d.name != *excluded) return {{d.index, 0}};
    if (!now.empty()) return {{0, 0}};
    return {};
}

}  // namespace

boost::asio::awaitable<std::vector<DisplayInfo>> wait_for_displays(const DisplaySeams& seams,
                                                                  std::chrono::milliseconds timeout) {
    const auto deadline = seams.clock->now() + timeout;
    while (seams.clock->now() < deadline) {
        const auto wake = seams.clock->now() + kDisplayPollStep;
        co_await seams.clock->sleep_until(wake);
        // Plain pointers: the seams outlive the session, and the task's closure stays trivial.
        auto list = [backend = seams.backend.get()] { return enumerate_displays(*backend); };
        auto displays = co_await run_blocking(seams.blocking, std::move(list));
        if (!displays.empty()) co_return displays;
    }
    co_return std::vector<DisplayInfo>{};
}

boost::asio::awaitable<Result<bool>> show_displays(DesktopSession& session, std::vector<StreamView> views) {
    const std::vector<StreamView> previous = std::exchange(session.views, std::move(views));
    const bool changed = !same_displays(previous, session.views);
    if (changed && session.input) session.input->send(window_input::Release{});

    for (std::uint8_t i = 0; i < kMaxStreams; ++i) {
        if (i >= session.views.size()) {
            co_await stop_stream(session, i);
            if (session.flows[i]) session.flows[i]->flow_reset();
            continue;
        }
        const StreamView& view = session.views[i];
        const bool restart = !session.streams[i] || i >= previous.size() || previous[i].display != view.display;
        if (!restart) {
            update_pipeline_settings(*session.streams[i]->control,
                                     stream_settings(session.settings, view, force_cursor(session)));
            continue;
        }
        co_await stop_stream(session, i);
        if (auto started = start_stream(session, i, view); !started) co_return std::unexpected(started.error());
    }
    if (changed)
        trace::info(log_target, "showing displays", {{"session_id", session.session_id}, {"view", describe(session.views)}});
    session.cursor->set_stream_count(session.views.size());
    co_return changed;
}

boost::asio::awaitable<Result<void>> handle_displays_changed(DesktopSession& session) {
    VirtualDisplays* manager = session.seams.virtual_displays;
    auto read = [backend = session.seams.backend.get(), manager] {
        return DisplaySnapshot{enumerate_displays(*backend), manager->display_names()};
    };
    const DisplaySnapshot now = co_await run_blocking(session.seams.blocking, std::move(read));

    const std::optional<std::uint8_t> mirrored = mirrored_virtual_display(now);
    const proto::ExtensionState state = manager->wait_for_independent_display(mirrored.has_value());
    const bool extended = state == proto::ExtensionStateValue::on && mirrored;
    const std::uint8_t first_view = session.views.empty() ? 0 : session.views.front().display;

    const bool list_changed = now.displays != session.displays;
    const bool extension_changed = extended && session.remembered ? first_view != *mirrored
                                                                  : extended != session.remembered.has_value();
    if (!list_changed && !extension_changed) co_return Result<void>{};

    std::vector<StreamView> views;
    if (extended) {
        if (!session.remembered) session.remembered = RememberedTopology{session.displays, session.views};
        views = {{*mirrored, 0}};
    } else if (session.remembered) {
        views = carry_views(session.remembered->views, session.remembered->displays, now.displays, now.names.excluded);
        session.remembered.reset();
    } else {
        views = carry_views(session.views, session.displays, now.displays, now.names.excluded);
    }
    trace::info(log_target, "displays changed",
                {{"session_id", session.session_id},
                 {"now", describe(now.displays)},
                 {"view", describe(views)},
                 {"state", state.wire()}});

    session.displays = now.displays;
    if (auto shown = co_await show_displays(session, std::move(views)); !shown) co_return std::unexpected(shown.error());
    if (auto sent = link::send_host_msg(session.send_queue, displays_message(session)); !sent)
        co_return std::unexpected(link::to_error(sent.error()));
    co_return send_extension_state(session.notices, state);
}

std::vector<DisplayInfo> displays_of_views(std::span<const StreamView> views, std::span<const DisplayInfo> displays) {
    std::vector<DisplayInfo> shown;
    for (const StreamView& view : views)
        if (view.display < displays.size()) shown.push_back(displays[view.display]);
    if (shown.empty()) shown.push_back(DisplayInfo{0, "", 0, 0, 1, 1, true});
    return shown;
}

proto::host_msg::Displays displays_message(const DesktopSession& session) {
    proto::host_msg::Displays message{session.displays, 0, {}};
    if (!session.views.empty()) message.current = session.views.front().display;
    for (const StreamView& v : session.views) message.shown.push_back(v.display);
    return message;
}

}  // namespace tovrick::host
