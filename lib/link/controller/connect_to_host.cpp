#include "link/controller/connect_to_host.hpp"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/json_writer.hpp"
#include "base/trace.hpp"
#include "base/white_space.hpp"
#include "link/console/console_senders.hpp"
#include "link/controller/connect_handshake.hpp"
#include "link/glue/lane_handshake_stream.hpp"
#include "link/lanes/open_lane.hpp"
#include "proto/codes.hpp"
#include "proto/hex.hpp"
#include "proto/pairing_code.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "tovrick_link::controller";

template <class T>
using Attempt = std::expected<T, Problem>;

Problem connection_closed() { return Problem::server_lost("the connection closed while waiting for the answer"); }

// Steps 1 to 3: the control code, the pairing code and the saved host key.
Attempt<ConnectTarget> check_request(const call::Connect& request) {
    ConnectTarget target;
    const auto digits = proto::strip_code_separators(request.code);
    if (!digits || (digits->size() != 6 && digits->size() != 9) || digits->front() == '0')
        return std::unexpected(Problem::of(ProblemKind::InvalidCode));
    target.code = static_cast<std::uint32_t>(std::stoul(*digits));
    if (request.pairing && !trim_white_space(*request.pairing).empty()) {
        target.pairing = proto::normalize_pairing_code(*request.pairing);
        if (!target.pairing) return std::unexpected(Problem::of(ProblemKind::PairingFailed));
    }
    if (request.host_key && !request.host_key->empty()) {
        target.host_key = proto::parse_sha256_hex(*request.host_key);
        if (!target.host_key) return std::unexpected(Problem::failed("invalid saved host key"));
    }
    return target;
}

// An attempt's entry in PendingConnects, removed however the attempt leaves its wait.
class PendingEntry {
public:
    PendingEntry(std::shared_ptr<PendingConnects> pending, std::uint32_t id) : pending_(std::move(pending)), id_(id) {}
    PendingEntry(const PendingEntry&) = delete;
    PendingEntry& operator=(const PendingEntry&) = delete;
    ~PendingEntry() { pending_->remove(id_); }

private:
    std::shared_ptr<PendingConnects> pending_;
    std::uint32_t id_;
};

// Steps 6 to 8: the request to the server and its answer within 10 s.
asio::awaitable<Attempt<proto::SessionGrant>> ask_server(EngineState& engine, const EngineServerLink& link,
                                                          const ConnectTarget& target, const call::Connect& request,
                                                          const PendingHandshake& handshake) {
    const auto executor = co_await asio::this_coro::executor;
    const std::uint32_t id = engine.next_request_id();
    auto slot = std::make_shared<AnswerSlot>(executor, 1);
    if (!link.pending->add(id, slot)) co_return std::unexpected(Problem::failed("too many pending connections"));
    PendingEntry entry(link.pending, id);

    std::optional<proto::Secret16> resume;
    if (request.resume) resume = proto::Secret16(*request.resume);
    proto::ServerRequest connect = proto::server_request::Connect{id, target.code, std::move(resume), handshake.init()};
    if (link.requests->try_push(connect) != QueueOffer::taken) co_return std::unexpected(connection_closed());

    Clock& clock = *engine.clock();
    auto bell = std::make_shared<Doorbell>(executor);
    slot->watch_data(bell);
    const auto deadline = clock.now() + kServerAnswerWait;
    clock.ring_at(deadline, bell);
    while (true) {
        if (auto answer = slot->try_pop()) {
            if (!*answer) co_return std::unexpected(std::move(answer->error()));
            co_return std::move(**answer);
        }
        if (slot->closed()) co_return std::unexpected(connection_closed());
        if (clock.now() >= deadline) co_return std::unexpected(Problem::of(ProblemKind::ServerTimeout));
        co_await bell->wait();
    }
}

// Step 9: the host's control lane within 10 s.
asio::awaitable<Attempt<LaneStream>> host_control_lane(LaneSet& lanes, Clock& clock) {
    const auto deadline = clock.now() + kHostLaneWait;
    auto first = co_await (lanes.control.receive() || clock.sleep_until(deadline));
    if (first.index() == 1) co_return std::unexpected(Problem::failed("the peer didn't open its lane"));
    auto& lane = std::get<0>(first);
    if (!lane) co_return std::unexpected(Problem::failed("the session ended"));
    co_return std::move(*lane);
}

asio::awaitable<Attempt<LaneSendPtr>> own_lane(const EngineServerLink& link, Clock& clock, std::uint64_t id,
                                               LaneKind kind) {
    auto lane = co_await open_lane(*link.lanes, clock, id, kind);
    if (!lane) co_return std::unexpected(to_controller_error(lane.error()));
    co_return std::move(*lane);
}

// Step 16: the session joins the table before its supervisor runs, so the supervisor
// always finds its own entry; a disconnect in between aborts the new supervisor.
std::uint32_t register_session(EngineState& engine, ConnectedSession session) {
    const std::uint32_t sid = session.sid;
    SessionHandle handle = session.handle;
    engine.with_sessions([&](auto& table) { table.insert_or_assign(sid, handle); });
    TaskHandle task = spawn_task(engine.executor(), engine.tasks().run_session(std::move(session)));
    const bool kept = engine.with_sessions([&](auto& table) {
        SessionHandle* entry = find_session(table, sid);
        if (!entry || entry->commands != handle.commands) return false;
        entry->task = task;
        return true;
    });
    if (!kept) task.abort();
    return sid;
}

}  // namespace

JsonText connect_reply(const ConnectOutcome& outcome) {
    JsonText out{std::string{}};
    JsonWriter json(out.json);
    json.begin_object().key("sid").number(outcome.sid).key("code").string(outcome.code);
    json.key("hostName").string(outcome.host_name).key("hostOs").string(outcome.host_os);
    json.key("resume").begin_array();
    for (const std::uint8_t byte : outcome.resume.bytes()) json.number(byte);
    json.end_array();
    json.key("hostKey").string(outcome.host_key).key("safety").string(outcome.safety);
    json.end_object();
    return out;
}

asio::awaitable<std::expected<ConnectOutcome, Problem>> connect_to_host(std::shared_ptr<EngineState> engine,
                                                                        ConnectStart& start, SessionConsole console) {
    const call::Connect& request = start.request;
    auto target = check_request(request);
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto handshake = begin_connect_handshake(engine->identity(), request, *target);
    if (!handshake) co_return std::unexpected(std::move(handshake.error()));

    auto link = engine->server_link();
    if (!link) co_return std::unexpected(Problem::of(ProblemKind::NotConnected));
    auto grant = co_await ask_server(*engine, *link, *target, request, *handshake);
    if (!grant) co_return std::unexpected(std::move(grant.error()));

    // From here the registration is released on every early return: nothing stays behind.
    Clock& clock = *engine->clock();
    const std::uint64_t id = grant->session_id;
    LaneSet lanes = new_lane_set(link->lane_table, id, LaneReads::all());
    auto host_control = co_await host_control_lane(lanes, clock);
    if (!host_control) co_return std::unexpected(std::move(host_control.error()));
    auto control = co_await own_lane(*link, clock, id, LaneKind::control);
    if (!control) co_return std::unexpected(std::move(control.error()));

    LaneHandshakeStream handshake_lanes(*host_control->stream, **control, clock);
    auto keys = co_await finish_connect_handshake(*handshake, handshake_lanes);
    if (!keys) co_return std::unexpected(std::move(keys.error()));
    auto bulk = co_await own_lane(*link, clock, id, LaneKind::bulk);
    if (!bulk) co_return std::unexpected(std::move(bulk.error()));

    ConnectOutcome outcome{0,
                           proto::format_code(target->code),
                           grant->host_name,
                           grant->host_os,
                           grant->resume,
                           proto::to_hex(keys->keys.peer_key),
                           keys->keys.safety};
    SessionHandle handle = new_session_handle(engine->executor(), nullptr, engine->micros_source());
    if (start.local_clipboard) handle.clipboard_sync = std::make_shared<std::atomic<bool>>(start.clipboard);
    outcome.sid = engine->next_session_id();
    ConnectedSession session{outcome.sid,
                             target->code,
                             std::move(*grant),
                             std::move(keys->keys),
                             std::move(lanes),
                             std::move(*host_control),
                             std::move(*control),
                             std::move(*bulk),
                             std::move(handle),
                             std::move(console),
                             start.clipboard,
                             std::move(start.local_clipboard),
                             link->connection,
                             link->lanes};
    register_session(*engine, std::move(session));
    trace::info(kTarget, "session established",
                {{"sid", outcome.sid}, {"code", target->code}, {"host", outcome.host_name}, {"safety", outcome.safety}});
    co_return outcome;
}

asio::awaitable<void> run_connect_call(std::shared_ptr<ControllerEngine> engine, ConsoleSink sink,
                                       ConnectStart start) {
    // Only the shared state: the engine itself may go meanwhile, and with it this task.
    std::shared_ptr<EngineState> state = engine->state();
    engine.reset();
    SessionConsole console(sink, start.request.ch);
    auto outcome = co_await connect_to_host(std::move(state), start, std::move(console));
    if (outcome) {
        send_reply(sink, start.id, connect_reply(*outcome));
    } else {
        send_reply(sink, start.id, std::unexpected(std::move(outcome.error())));
    }
}

asio::awaitable<void> hold_session(ConnectedSession session) {
    (void)session;
    auto bell = std::make_shared<Doorbell>(co_await asio::this_coro::executor);
    while (true) {
        co_await bell->wait();
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
}

}  // namespace tovrick::link
