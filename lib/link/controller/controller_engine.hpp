#pragma once

// The technician's side of remote sessions: one engine per console connection, with
// the table of the sessions it runs and the dispatch of every console call and command.
// The dispatch never waits on the network; slow work runs in tasks it starts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "link/console/console_request.hpp"
#include "link/console/console_session.hpp"
#include "link/controller/connected_session.hpp"
#include "link/controller/server_requests.hpp"
#include "link/controller/session_handle.hpp"
#include "link/clock/clock.hpp"
#include "link/net/connect_server.hpp"
#include "link/secure/secret.hpp"

namespace tovrick::link {

class LocalClipboard;

inline constexpr std::size_t kMaxConsoleTasks = 64;
inline constexpr std::size_t kChatLimit = 4096;
inline constexpr std::chrono::milliseconds kDisconnectGrace{150};

// One file of the host's offer that the console reads, opened by the file-reading code.
struct OpenRemoteFile;

// What a connect call hands to the task that connects to the host.
struct ConnectStart {
    std::optional<std::uint32_t> id;
    call::Connect request;
    bool clipboard = false;
    std::shared_ptr<LocalClipboard> local_clipboard;  // normal mode with a factory only
};

class ControllerEngine;

// The tasks that do the slow work, installed by the parts that own it.
struct EngineTasks {
    // Replies to the connect call itself; the engine is released with its last holder.
    std::function<boost::asio::awaitable<void>(std::shared_ptr<ControllerEngine>, ConsoleSink, ConnectStart)> connect;
    std::function<boost::asio::awaitable<void>(std::optional<std::uint32_t> id, PeerOffer offer,
                                               std::vector<std::string> path, bool recursive, ConsoleSink sink)>
        remote_list;
    std::function<boost::asio::awaitable<void>(std::uint32_t req, std::shared_ptr<OpenRemoteFile> file,
                                               std::uint64_t offset, std::uint32_t len, ConsoleSink sink)>
        remote_read;
    // A new open file of the offer; the call gives its clip, path, size and time.
    std::function<std::shared_ptr<OpenRemoteFile>(PeerOffer offer, const call::RemoteRead& call)> open_remote_file;
    std::function<std::shared_ptr<LocalClipboard>()> new_local_clipboard;
    // Runs one connected session until it ends or is aborted; it owns what it is given.
    std::function<boost::asio::awaitable<void>(ConnectedSession session)> run_session;
};

// Who this controller is to the hosts it reaches.
struct ControllerIdentity {
    Key32 static_key;  // the Noise static key
    std::string name;
    std::string os;
};

struct EngineOptions {
    std::shared_ptr<Clock> clock;  // timers
    MicrosClock micros;            // the `t` of input; `clock` when empty
    EngineTasks tasks;
    ControllerIdentity identity = {};
    // The relay settings the engine was made with; it never rereads them.
    std::shared_ptr<const ServerConfig> relay = {};
    ConnectOptions connect = {};  // its clock is `clock` when empty
};

// Shared by the dispatch, the connect tasks and every session supervisor.
class EngineState : public std::enable_shared_from_this<EngineState> {
public:
    EngineState(boost::asio::any_io_executor executor, EngineOptions options);

    const boost::asio::any_io_executor& executor() const noexcept { return executor_; }
    const std::shared_ptr<Clock>& clock() const noexcept { return options_.clock; }
    std::uint64_t micros() const { return options_.micros(); }
    // A copy of the source for what may outlive the engine, like a session's queue.
    const MicrosClock& micros_source() const noexcept { return options_.micros; }
    const EngineTasks& tasks() const noexcept { return options_.tasks; }
    const ControllerIdentity& identity() const noexcept { return options_.identity; }
    const std::shared_ptr<const ServerConfig>& relay() const noexcept { return options_.relay; }
    const ConnectOptions& connect_options() const noexcept { return options_.connect; }

    // The server connection's handles, under the engine lock: installed while it is up.
    void install_server_link(EngineServerLink link);
    std::optional<EngineServerLink> take_server_link();
    // A copy of the handles; none while not connected.
    std::optional<EngineServerLink> server_link();
    // Each connect attempt's request id; wraps.
    std::uint32_t next_request_id() { return request_counter_.fetch_add(1, std::memory_order_relaxed); }

    // Runs `f(table)` under the session-table lock. Never hold it across a wait.
    template <class F>
    decltype(auto) with_sessions(F&& f) {
        const std::lock_guard lock(sessions_mutex_);
        return std::forward<F>(f)(sessions_);
    }
    // Registers a running session under a new `sid`.
    std::uint32_t add_session(SessionHandle session);
    // The counter's previous value plus one.
    std::uint32_t next_session_id() { return ++session_counter_; }

private:
    boost::asio::any_io_executor executor_;
    EngineOptions options_;
    std::mutex sessions_mutex_;
    std::unordered_map<std::uint32_t, SessionHandle> sessions_;
    std::atomic<std::uint32_t> session_counter_{0};
    std::atomic<std::uint32_t> request_counter_{0};
    // Never held together with a PendingConnects lock.
    std::mutex link_mutex_;
    std::optional<EngineServerLink> link_;
};

SessionHandle* find_session(std::unordered_map<std::uint32_t, SessionHandle>& table, std::uint32_t sid);
std::optional<SessionHandle> remove_session(std::unordered_map<std::uint32_t, SessionHandle>& table,
                                            std::uint32_t sid);

// The host's current offer when it has clip number `clip`.
std::expected<PeerOffer, Problem> check_peer_offer(EngineState& state, std::uint32_t sid, std::uint32_t clip);

class ControllerEngine final : public ConsoleEngine, public std::enable_shared_from_this<ControllerEngine> {
public:
    ControllerEngine(boost::asio::any_io_executor executor, EngineOptions options);
    // The last holder let go: every session and the server task end at once.
    ~ControllerEngine() override;
    ControllerEngine(const ControllerEngine&) = delete;
    ControllerEngine& operator=(const ControllerEngine&) = delete;

    void handle_console_message(ConsoleContext& context, std::string_view text) override;
    void ack_video_frame(std::uint32_t sid, std::uint8_t stream, std::uint32_t seq) override;
    void push_mic_packet(std::uint32_t sid, std::span<const std::uint8_t> packet) override;

    const std::shared_ptr<EngineState>& state() const noexcept { return state_; }
    void set_server_task(TaskHandle task) { server_task_ = std::move(task); }
    // Unfinished tasks of the console's task set (finished ones are collected first).
    std::size_t running_tasks();

private:
    using Reply = std::expected<JsonText, Problem>;

    void handle_call(ConsoleContext& context, std::optional<std::uint32_t> id, Call& call);
    Reply handle_command(ConsoleContext& context, Command& command);
    void start_connect(ConsoleContext& context, std::optional<std::uint32_t> id, call::Connect& request);
    Reply offer_files(ConsoleContext& context, call::OfferFiles& call);
    void remote_list(ConsoleContext& context, std::optional<std::uint32_t> id, call::RemoteList& call);
    void remote_read(ConsoleContext& context, call::RemoteRead& call);
    std::shared_ptr<OpenRemoteFile> open_remote_file(const call::RemoteRead& call);
    Reply disconnect(std::uint32_t sid);
    void spawn_console_task(boost::asio::awaitable<void> task);
    void end_all_sessions();

    std::shared_ptr<EngineState> state_;
    std::optional<TaskHandle> server_task_;
    // Lock order: the open remote files, then the session table, then one session's locks.
    std::mutex remote_files_mutex_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<OpenRemoteFile>> remote_files_;
    std::mutex tasks_mutex_;
    std::vector<TaskHandle> tasks_;
};

}  // namespace tovrick::link
