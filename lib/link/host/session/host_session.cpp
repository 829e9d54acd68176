#include "link/host/session/host_session.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include "base/trace.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view target = "tovrick_link::host";
constexpr std::chrono::seconds kMediaWriterDrain{1};
using namespace boost::asio::experimental::awaitable_operators;

SessionShape shape_of(proto::SessionMode mode) {
    switch (mode) {
        case proto::SessionMode::TerminalOnly: return SessionShape::terminal;
        case proto::SessionMode::ApplicationOnly: return SessionShape::application;
        case proto::SessionMode::Desktop:
        case proto::SessionMode::ViewOnly: break;
    }
    return SessionShape::desktop;
}

// The state the driver starts from. Application sessions ask for consent like desktop
// ones: otherwise a paired controller could watch and type into any window unasked.
SessionState initial_state(const AdmittedSession& session, HostSessionEnv& env) {
    SessionState state;
    state.shape = shape_of(session.intro.mode);
    state.view_only = session.intro.mode == proto::SessionMode::ViewOnly;
    const bool unattended = env.unattended_access();
    state.consent_needed = !unattended;
    state.approved = unattended;
    if (state.shape == SessionShape::terminal) {
        state.terminal = env.driver->attach_terminals(session);
        return state;
    }
    if (state.shape == SessionShape::desktop) env.devices->add_display_session(session.session_id);
    state.flows = new_flow_state();
    state.permissions = SessionPermissions{true, true, true, true, unattended};
    return state;
}

// The driver's share, undone in a fixed order by shape.
boost::asio::awaitable<void> take_down_application_side(SessionState& state) {
    if (state.terminal) state.terminal->drop_link_handles();
    SessionResources& r = *state.resources;
    switch (state.shape) {
        case SessionShape::desktop:
            r.drop_pending_consent();
            r.stop_input();
            co_await r.stop_pipelines();
            r.unsubscribe_audio();
            r.release_mic();
            r.drop_host_session();
            break;
        case SessionShape::application: co_await r.stop_window_stream(); break;
        case SessionShape::terminal: r.drop_pending_consent(); break;
    }
    state.resources.reset();
}

// The link's share, in its fixed order; the receive loop's own error stands in for a
// driver that ended without one.
boost::asio::awaitable<void> take_down_link(SessionLink& link, std::optional<Error>& error, Clock& clock) {
    if (link.files) link.files->close_file_service();
    if (link.file_sink) link.file_sink->detach_file_sink();
    if (link.fs) link.fs->close_all_transfers();
    SessionTasks* tasks = link.tasks.get();
    if (tasks && tasks->direct) {
        tasks->direct->abort();
        co_await tasks->direct->join();
    }
    // The lanes' senders: once the last goes, the writers drain what is queued and end.
    link.queue.reset();
    for (auto& frames : link.video_frames) frames.reset();
    link.audio_packets.reset();
    if (tasks && tasks->receive_loop) {
        const SessionTask& loop = *tasks->receive_loop;
        const bool ended_by_itself = loop.handle.done();
        loop.handle.abort();
        co_await loop.handle.join();
        if (ended_by_itself && !error && *loop.result && !**loop.result) error = (**loop.result).error();
    }
    if (tasks && tasks->media_writer) {
        // It drains what is still queued; one second at most.
        co_await (tasks->media_writer->handle.join() || clock.sleep_until(clock.now() + kMediaWriterDrain));
    }
}

std::uint64_t whole_seconds(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

// What the end of the session needs from its run.
struct SessionRun {
    std::optional<Error> error;
    std::optional<ControllerKey> controller;
    std::unique_ptr<TerminalAttachment> terminal;
};

// Admission, the driver and the ordered teardown; `run` collects what the end needs.
boost::asio::awaitable<void> admit_and_drive(AdmissionRequest& admission, HostSessionEnv& env, const std::string& peer_ip,
                                             EndingSlot& ending, SessionRun& run) {
    const std::uint64_t id = admission.session_id;
    // Releasing the admitted session unregisters it from the connection's lane table and
    // aborts whatever of its tasks still runs, also when this task is aborted.
    auto admitted = co_await accept_controller(admission, *env.hooks);
    if (!admitted) {
        trace::warn(target, "controller not admitted: " + admitted.error().text(), {{"session_id", id}});
        run.error = admitted.error();
        co_return;
    }
    AdmittedSession& session = *admitted;
    session.peer_ip = peer_ip;
    run.controller = session.keys.peer_key;
    if (session.admission == Admission::Known) trace::info(target, "a known controller connected", {{"session_id", id}});
    SessionState state = initial_state(session, env);
    auto driven = co_await env.driver->drive_session(session, state, ending);
    if (!driven) run.error = driven.error();

    co_await take_down_application_side(state);
    run.terminal = std::move(state.terminal);
    co_await take_down_link(session.link, run.error, *admission.clock);
    if (run.error)
        trace::warn(target, "session failed: " + run.error->text(), {{"session_id", id}});
    else
        trace::info(target, "session ended", {{"session_id", id}});
}

}  // namespace

boost::asio::awaitable<void> run_host_session(SessionAnnouncement announcement, AdmissionRequest& admission,
                                              HostSessionEnv& env) {
    const std::uint64_t id = announcement.session_id;
    SessionAuditRecord record{id,
                              unix_millis(env.wall_clock()),
                              0,
                              0,
                              announcement.peer_name,
                              proto::to_string(announcement.peer_ip),
                              announcement.transport == ControlTransport::quic ? "quic" : "wss",
                              {},
                              {}};
    const Clock::time_point started = admission.clock->now();
    EndingSlot ending;
    SessionRun run;
    try {
        co_await admit_and_drive(admission, env, record.peer_ip, ending, run);
    } catch (const boost::system::system_error& e) {
        // The host link aborts its sessions when it ends (the server went away, a new
        // code, the host stopping): such a session still gets its audit line.
        if (e.code() != boost::asio::error::operation_aborted) throw;
        run.error = Error{"the session was aborted"};
        trace::warn(target, "session failed: " + run.error->text(), {{"session_id", id}});
    }

    const bool clean = !run.error;
    if (run.terminal) {
        // After a failure the controller may come back and resume its terminals.
        run.terminal->detach_terminals(clean);
        run.terminal.reset();
    }
    if (auto registration = ending.take()) registration->controller_left(clean);
    if (clean && run.controller) {
        if (const std::size_t pads = env.devices->unplug_gamepads_of(id, *run.controller); pads > 0)
            trace::info(target, "the controller disconnected, unplugging its virtual gamepads", {{"count", pads}});
        env.devices->unplug_mic_of(id);
    }

    record.outcome = clean ? "ok" : "error: " + run.error->text();
    record.ended_at_ms = unix_millis(env.wall_clock());
    record.duration_secs = whole_seconds(started, admission.clock->now());
    record.access_mode = env.access_mode();
    env.audit->append(audit_line(record));
}

}  // namespace tovrick::link
