#include "link/controller/controller_engine.hpp"

#include <algorithm>
#include <boost/asio/strand.hpp>

#include "base/trace.hpp"
#include "base/white_space.hpp"
#include "link/console/console_senders.hpp"
#include "link/clock/clock.hpp"
#include "link/controller/clipboard_commands.hpp"
#include "link/controller/connect_to_host.hpp"
#include "link/controller/console_feedback.hpp"
#include "link/controller/input_gate.hpp"
#include "link/controller/session_start.hpp"
#include "link/controller/terminal_fs_commands.hpp"
#include "link/host/session/controller_filter.hpp"

namespace tovrick::link {
namespace {

namespace msg = proto::controller_msg;
namespace cmd = command;
using Table = std::unordered_map<std::uint32_t, SessionHandle>;

constexpr std::string_view kTarget = "tovrick_link::controller";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

const std::expected<JsonText, Problem> kOk = JsonText{};

std::expected<JsonText, Problem> ok_or(CommandResult result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return JsonText{};
}

std::expected<JsonText, Problem> no_session() { return std::unexpected(Problem::of(ProblemKind::NoSession)); }

boost::asio::awaitable<void> abort_after(std::shared_ptr<Clock> clock, TaskHandle task, Clock::duration delay) {
    co_await clock->sleep_for(delay);
    task.abort();
}

// The engine's tasks and its QUIC endpoints share one strand: the endpoint is made on the
// executor of the task that connects, and its streams are used from every engine task.
boost::asio::any_io_executor engine_strand(boost::asio::any_io_executor executor) {
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    if (executor.target<Strand>()) return executor;
    return boost::asio::make_strand(std::move(executor));
}

}  // namespace

EngineState::EngineState(boost::asio::any_io_executor executor, EngineOptions options)
    : executor_(engine_strand(std::move(executor))), options_(std::move(options)) {
    if (!options_.clock) options_.clock = std::make_shared<SteadyClock>();
    if (!options_.micros) options_.micros = [clock = options_.clock] { return clock->micros(); };
    if (!options_.connect.clock) options_.connect.clock = options_.clock;
    if (!options_.tasks.connect) options_.tasks.connect = run_connect_call;
    if (!options_.tasks.run_session) {
        options_.tasks.run_session = [this](ConnectedSession session) {
            return run_connected_session(weak_from_this(), std::move(session));
        };
    }
}

void EngineState::install_server_link(EngineServerLink link) {
    std::optional<EngineServerLink> replaced;
    const std::lock_guard lock(link_mutex_);
    replaced = std::exchange(link_, std::move(link));
}

std::optional<EngineServerLink> EngineState::take_server_link() {
    const std::lock_guard lock(link_mutex_);
    return std::exchange(link_, std::nullopt);
}

std::optional<EngineServerLink> EngineState::server_link() {
    const std::lock_guard lock(link_mutex_);
    return link_;
}

std::uint32_t EngineState::add_session(SessionHandle session) {
    const std::uint32_t sid = next_session_id();
    with_sessions([&](Table& table) { table.insert_or_assign(sid, std::move(session)); });
    return sid;
}

SessionHandle* find_session(Table& table, std::uint32_t sid) {
    const auto found = table.find(sid);
    return found == table.end() ? nullptr : &found->second;
}

std::optional<SessionHandle> remove_session(Table& table, std::uint32_t sid) {
    auto node = table.extract(sid);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

std::expected<PeerOffer, Problem> check_peer_offer(EngineState& state, std::uint32_t sid, std::uint32_t clip) {
    return state.with_sessions([&](Table& table) -> std::expected<PeerOffer, Problem> {
        const SessionHandle* session = find_session(table, sid);
        if (!session) return std::unexpected(Problem::of(ProblemKind::NoSession));
        const std::lock_guard lock(session->peer_offer->mutex);
        const auto& offer = session->peer_offer->offer;
        if (!offer || offer->clip != clip) {
            return std::unexpected(Problem::failed("these clipboard files are no longer available"));
        }
        return *offer;
    });
}

ControllerEngine::ControllerEngine(boost::asio::any_io_executor executor, EngineOptions options)
    : state_(std::make_shared<EngineState>(std::move(executor), std::move(options))) {}

ControllerEngine::~ControllerEngine() {
    end_all_sessions();
    const std::lock_guard lock(tasks_mutex_);
    for (const auto& task : tasks_) task.abort();
}

void ControllerEngine::end_all_sessions() {
    Table ended;
    state_->with_sessions([&](Table& table) {
        ended.swap(table);
        for (auto& [sid, session] : ended) {
            if (session.task) session.task->abort();
        }
    });
    if (server_task_) server_task_->abort();
}

std::size_t ControllerEngine::running_tasks() {
    const std::lock_guard lock(tasks_mutex_);
    std::erase_if(tasks_, [](const TaskHandle& task) { return task.done(); });
    return tasks_.size();
}

void ControllerEngine::handle_console_message(ConsoleContext& context, std::string_view text) {
    auto request = decode_request(text);
    if (!request) {
        trace::debug(kTarget, "bad message from the console: " + request.error().text());
        if (const auto id = decode_request_id(text)) {
            send_reply(context.sink, id, std::unexpected(Problem::failed(request.error().text())));
        }
        return;
    }
    if (auto* call = std::get_if<Call>(&request->body)) return handle_call(context, request->id, *call);
    send_reply(context.sink, request->id, handle_command(context, std::get<Command>(request->body)));
}

void ControllerEngine::handle_call(ConsoleContext& context, std::optional<std::uint32_t> id, Call& call) {
    std::visit(Overloaded{
                   [&](call::AppInfo&) { send_reply(context.sink, id, context.app_info); },
                   [&](call::Ping&) { send_reply(context.sink, id, kOk); },
                   [&](call::Connect& c) { start_connect(context, id, c); },
                   [&](call::OfferFiles& c) { send_reply(context.sink, id, offer_files(context, c)); },
                   [&](call::FileListed& c) {
                       complete_console_request(*context.requests, c.req, listed_answer(c));
                   },
                   [&](call::RemoteList& c) { remote_list(context, id, c); },
                   [&](call::RemoteRead& c) { remote_read(context, c); },
                   [&](call::RemoteClose& c) {
                       std::shared_ptr<OpenRemoteFile> closed;
                       {
                           const std::lock_guard lock(remote_files_mutex_);
                           const auto found = remote_files_.find({c.sid, c.file});
                           if (found != remote_files_.end()) {
                               closed = std::move(found->second);
                               remote_files_.erase(found);
                           }
                       }
                       send_reply(context.sink, id, kOk);
                   },
               },
               call);
}

void ControllerEngine::start_connect(ConsoleContext& context, std::optional<std::uint32_t> id,
                                     call::Connect& request) {
    if (running_tasks() >= kMaxConsoleTasks) {
        return send_reply(context.sink, id, std::unexpected(Problem::failed("too many pending connections")));
    }
    const auto& tasks = state_->tasks();
    ConnectStart start{.id = id, .request = std::move(request), .clipboard = false, .local_clipboard = nullptr};
    start.clipboard = start.request.clipboard;
    const bool normal = !start.request.terminal && !start.request.application && !start.request.view_only;
    if (normal && tasks.new_local_clipboard) start.local_clipboard = tasks.new_local_clipboard();
    auto self = shared_from_this();
    ConsoleSink sink = context.sink;
    spawn_console_task(tasks.connect(std::move(self), std::move(sink), std::move(start)));
}

void ControllerEngine::spawn_console_task(boost::asio::awaitable<void> task) {
    // Spawned outside the lock: the task may start at once on this thread.
    TaskHandle handle = spawn_task(state_->executor(), std::move(task));
    const std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(handle));
}

ControllerEngine::Reply ControllerEngine::offer_files(ConsoleContext& context, call::OfferFiles& call) {
    auto source = std::make_shared<ConsoleFileSource>(std::move(call.items), context.requests);
    return state_->with_sessions([&](Table& table) -> Reply {
        const SessionHandle* session = find_session(table, call.sid);
        if (!session) return no_session();
        if (session->files) session->files->offer_console_files(std::move(source));
        return kOk;
    });
}

void ControllerEngine::remote_list(ConsoleContext& context, std::optional<std::uint32_t> id, call::RemoteList& call) {
    auto offer = check_peer_offer(*state_, call.sid, call.clip);
    if (!offer) return send_reply(context.sink, id, std::unexpected(std::move(offer.error())));
    const auto& list = state_->tasks().remote_list;
    if (!list) {
        return send_reply(context.sink, id,
                          std::unexpected(Problem::failed("listing the host's files isn't available in this build")));
    }
    ConsoleSink sink = context.sink;
    spawn_console_task(list(id, std::move(*offer), std::move(call.path), call.recursive, std::move(sink)));
}

std::shared_ptr<OpenRemoteFile> ControllerEngine::open_remote_file(const call::RemoteRead& call) {
    const std::lock_guard lock(remote_files_mutex_);
    const auto key = std::pair{call.sid, call.file};
    if (const auto found = remote_files_.find(key); found != remote_files_.end()) return found->second;
    auto offer = check_peer_offer(*state_, call.sid, call.clip);
    const auto& open = state_->tasks().open_remote_file;
    if (!offer || !open) return nullptr;
    auto file = open(std::move(*offer), call);
    if (file) remote_files_.insert_or_assign(key, file);
    return file;
}

void ControllerEngine::remote_read(ConsoleContext& context, call::RemoteRead& call) {
    auto file = open_remote_file(call);
    const auto& read = state_->tasks().remote_read;
    if (!read) return;
    ConsoleSink sink = context.sink;
    spawn_console_task(read(call.req, std::move(file), call.offset, call.len, std::move(sink)));
}

void ControllerEngine::ack_video_frame(std::uint32_t sid, std::uint8_t stream, std::uint32_t seq) {
    (void)link::ack_video_frame(*state_, sid, stream, seq);
}

void ControllerEngine::push_mic_packet(std::uint32_t sid, std::span<const std::uint8_t> packet) {
    (void)link::push_mic_packet(*state_, sid, packet);
}

ControllerEngine::Reply ControllerEngine::handle_command(ConsoleContext&, Command& command) {
    const std::uint32_t sid = command.sid;
    // The common path: one message to the session's command queue.
    const auto push = [&](proto::ControllerMsg message) -> Reply {
        return state_->with_sessions([&](Table& table) -> Reply {
            SessionHandle* session = find_session(table, sid);
            if (!session) return no_session();
            return ok_or(push_command(*session->commands, std::move(message)));
        });
    };
    // A command that needs the session itself.
    const auto with_session = [&](auto&& f) -> Reply {
        return state_->with_sessions([&](Table& table) -> Reply {
            SessionHandle* session = find_session(table, sid);
            if (!session) return no_session();
            return f(*session);
        });
    };
    const auto fs = [&](proto::FsRequest request) -> Reply {
        return with_session([&](SessionHandle& s) { return ok_or(queue_fs_request(*s.bulk, std::move(request))); });
    };

    return std::visit(
        Overloaded{
            [&](cmd::Input& c) -> Reply {
                msg::Input input{state_->micros(), std::move(c.events)};
                return with_session([&](SessionHandle& s) {
                    return ok_or(gate_input(s, std::move(input), state_->executor(), state_->clock()));
                });
            },
            [&](cmd::Settings& c) { return push(msg::Settings{clamp_quality(c.settings)}); },
            [&](cmd::Keyframe& c) -> Reply {
                return with_session([&](SessionHandle& s) -> Reply {
                    if (c.stream >= kVideoStreams) return kOk;
                    std::uint32_t after = 0;
                    {
                        const std::lock_guard lock(s.received->mutex);
                        after = s.received->streams[c.stream].last;
                    }
                    return ok_or(push_command(*s.commands, msg::RequestKeyframe{after, c.stream}));
                });
            },
            [&](cmd::Application& c) { return push(msg::Application{c.window}); },
            [&](cmd::Display& c) { return push(msg::SelectDisplay{c.index}); },
            [&](cmd::View& c) {
                if (c.streams.size() > kVideoStreams) c.streams.resize(kVideoStreams);
                return push(msg::View{std::move(c.streams)});
            },
            [&](cmd::Audio& c) { return push(msg::Audio{c.enabled}); },
            [&](cmd::Mic& c) -> Reply {
                return with_session([&](SessionHandle& s) {
                    s.mic_forwarding->store(c.enabled);
                    return ok_or(push_command(*s.commands, msg::Mic{c.enabled}));
                });
            },
            [&](cmd::Privacy& c) { return push(msg::Privacy{c.on}); },
            [&](cmd::Extend& c) { return push(msg::Extend{c.on}); },
            [&](cmd::Chat& c) -> Reply {
                const std::string_view text = trim_white_space(c.text);
                if (text.empty()) return kOk;
                if (text.size() > kChatLimit) {
                    trace::debug(kTarget, "dropped a chat message over 4096 bytes", {{"bytes", text.size()}});
                    return kOk;
                }
                return push(msg::Chat{std::string(text)});
            },
            [&](cmd::Clipboard& c) {
                return with_session([&](SessionHandle& s) {
                    clipboard_command(s, std::move(c.text));
                    return kOk;
                });
            },
            [&](cmd::ClipboardSync& c) {
                return with_session([&](SessionHandle& s) {
                    clipboard_sync_command(s, c.enabled);
                    return kOk;
                });
            },
            [&](cmd::ClipboardCleared&) {
                return with_session([&](SessionHandle& s) {
                    clipboard_cleared_command(s);
                    return kOk;
                });
            },
            [&](cmd::Ack& c) { return ok_or(link::ack_video_frame(*state_, sid, c.stream, c.seq)); },
            [&](cmd::Disconnect&) { return disconnect(sid); },
            [&](cmd::TerminalOpen& c) -> Reply {
                auto resume = terminal_resume(c.resume);
                if (!resume) return std::unexpected(std::move(resume.error()));
                return push(msg::Terminal{proto::term_request::Open{c.term, clamp_term_size(c.size), *resume}});
            },
            [&](cmd::TerminalInput& c) -> Reply {
                if (c.data.size() > kTerminalInputLimit) {
                    return std::unexpected(Problem::failed("the terminal input is too large"));
                }
                return with_session([&](SessionHandle& s) { return ok_or(push_terminal_input(*s.commands, c.term, c.data)); });
            },
            [&](cmd::TerminalResize& c) {
                return push(msg::Terminal{proto::term_request::Resize{c.term, clamp_term_size(c.size)}});
            },
            [&](cmd::TerminalAck& c) { return push(msg::Terminal{proto::term_request::Ack{c.term, c.offset}}); },
            [&](cmd::TerminalClose& c) { return push(msg::Terminal{proto::term_request::Close{c.term}}); },
            [&](cmd::FsRoots& c) { return fs(proto::fs_request::Roots{c.req_id}); },
            [&](cmd::FsList& c) { return fs(proto::fs_request::List{c.req_id, std::move(c.path)}); },
            [&](cmd::FsMkdir& c) { return fs(proto::fs_request::Mkdir{c.req_id, std::move(c.path)}); },
            [&](cmd::FsRename& c) {
                return fs(proto::fs_request::Rename{c.req_id, std::move(c.from), std::move(c.to)});
            },
            [&](cmd::FsDelete& c) { return fs(proto::fs_request::Delete{c.req_id, std::move(c.path), c.recursive}); },
            [&](cmd::FsDownloadStart& c) {
                return fs(proto::fs_request::DownloadStart{c.transfer_id, std::move(c.path), c.offset});
            },
            [&](cmd::FsDownloadAck& c) { return fs(proto::fs_request::DownloadAck{c.transfer_id, c.offset}); },
            [&](cmd::FsUploadStart& c) {
                return fs(proto::fs_request::UploadStart{c.transfer_id, std::move(c.path), c.size, c.overwrite});
            },
            [&](cmd::FsUploadChunk& c) -> Reply {
                auto data = upload_chunk_data(c.data_base64);
                if (!data) return std::unexpected(std::move(data.error()));
                return fs(proto::fs_request::UploadChunk{c.transfer_id, c.offset, std::move(*data), c.eof});
            },
            [&](cmd::FsCancel& c) { return fs(proto::fs_request::Cancel{c.transfer_id}); },
        },
        command.body);
}

ControllerEngine::Reply ControllerEngine::disconnect(std::uint32_t sid) {
    const auto supervisor = state_->with_sessions([&](Table& table) -> std::optional<TaskHandle> {
        auto session = remove_session(table, sid);
        if (!session) return std::nullopt;
        // Input the gate still holds must not reach the host after its release.
        shut_input_gate(*session->input_gate);
        (void)push_command(*session->commands, msg::Input{state_->micros(), {proto::input_event::ReleaseAll{}}});
        return session->task;
    });
    // Until the grace ends, the session's writer goes on sending what is queued.
    if (supervisor) spawn_task(state_->executor(), abort_after(state_->clock(), *supervisor, kDisconnectGrace));
    return kOk;
}

}  // namespace tovrick::link
