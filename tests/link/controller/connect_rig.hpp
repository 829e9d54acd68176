#pragma once

// An engine whose server connection the test plays: it takes the engine's requests,
// answers them, and runs the host's real admission over in-memory lanes that reach the
// other side's lane table, all on one virtual clock.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include "../host/admission_rig.hpp"
#include "console_texts.hpp"
#include "link/console/console_requests.hpp"
#include "link/controller/connect_to_host.hpp"
#include "link/host/session/host_control_lanes.hpp"
#include "link/secure/host_handshake.hpp"

namespace tovrick::link::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using host_test::PipeSend;
using link::testing::FakeRecvStream;
using link::testing::RecvState;

// Lanes this side opens arrive, past their header, in the far side's lane table.
class BridgeConnection final : public LaneConnection {
public:
    BridgeConnection(asio::io_context& io, std::shared_ptr<LaneTable> far, std::shared_ptr<Clock> clock)
        : io_(io), far_(std::move(far)), clock_(std::move(clock)) {}

    asio::awaitable<Result<LaneSendPtr>> open_uni() override {
        auto state = std::make_shared<RecvState>();
        asio::co_spawn(
            io_,
            [state, far = far_, clock = clock_]() -> asio::awaitable<void> {
                auto arrival = co_await read_lane_header(std::make_unique<FakeRecvStream>(state), *clock);
                if (arrival) far->deliver_stream(arrival->id, arrival->kind, std::move(arrival->stream), clock->now());
            },
            asio::detached);
        opened.push_back(state);
        co_return LaneSendPtr(std::make_unique<PipeSend>(state));
    }
    asio::awaitable<Result<LaneRecvPtr>> accept_uni() override { co_return fail("not used"); }
    asio::awaitable<Result<std::vector<std::uint8_t>>> recv_datagram() override { co_return fail("not used"); }

    std::vector<std::shared_ptr<RecvState>> opened;

private:
    asio::io_context& io_;
    std::shared_ptr<LaneTable> far_;
    std::shared_ptr<Clock> clock_;
};

struct ConnectRig : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Clock> lane_clock = clock;
    std::shared_ptr<LaneTable> controller_table = std::make_shared<LaneTable>(io.get_executor());
    std::shared_ptr<LaneTable> host_table = std::make_shared<LaneTable>(io.get_executor());
    std::shared_ptr<BridgeConnection> to_host = std::make_shared<BridgeConnection>(io, host_table, lane_clock);
    std::shared_ptr<BridgeConnection> to_controller = std::make_shared<BridgeConnection>(io, controller_table, lane_clock);
    std::shared_ptr<ConsoleQueue> console_queue = std::make_shared<ConsoleQueue>(io.get_executor());
    ConsoleSink sink{console_queue};
    EngineServerLink link{nullptr, to_host, controller_table,
                          std::make_shared<RequestQueue>(io.get_executor(), kRequestQueueSlots),
                          std::make_shared<PendingConnects>()};
    std::shared_ptr<ControllerEngine> engine;
    ConsoleContext context{JsonText{}, nullptr, nullptr, sink};
    host_test::TestHooks hooks;
    // What the host's side came to, once it ended.
    std::optional<Result<AdmittedSession>> admitted;
    std::optional<Result<HostHandshakeResult>> responded;
    std::vector<std::shared_ptr<void>> keep;  // what a scripted host holds until the end
    // The session id of the next grant; a new one per attempt, as the server gives.
    std::uint64_t session = 42;

    void SetUp() override {
        // The connect is under test; its session only holds what it was given.
        EngineOptions options{.clock = clock, .micros = [] { return std::uint64_t{1}; }, .tasks = {}};
        options.tasks.run_session = hold_session;
        options.identity = ControllerIdentity{test::controller_static, "Alice", "Linux"};
        engine = std::make_shared<ControllerEngine>(io.get_executor(), std::move(options));
        context = ConsoleContext{JsonText{}, engine, std::make_shared<ConsoleRequests>(sink), sink};
        engine->state()->install_server_link(link);
    }
    void TearDown() override {
        engine.reset();
        advance(30s, 1s);  // every host task meets its deadlines and ends
        admitted.reset();
        responded.reset();
        keep.clear();
        settle();
    }

    void settle() {
        for (int i = 0; i < 1000; ++i) {
            io.restart();
            if (io.poll() == 0) return;
        }
    }
    // Virtual time moves on by `by`, in steps, while the code under test is idle.
    void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = 100ms) {
        for (std::chrono::milliseconds done{}; done < by; done += step) {
            settle();
            clock->advance(std::min(step, by - done));
        }
        settle();
    }

    void send(const std::string& text) {
        asio::post(io, [this, text] { engine->handle_console_message(context, text); });
        settle();
    }
    std::vector<std::string> console_texts() { return take_console_texts(*console_queue); }

    // The server's side: the next connect request the engine queued.
    std::optional<proto::server_request::Connect> next_request() {
        auto request = link.requests->try_pop();
        if (!request) return std::nullopt;
        return std::get<proto::server_request::Connect>(std::move(*request));
    }
    // Whether an attempt waited under `req_id`; it gets `answer` if so.
    bool answer(std::uint32_t req_id, ServerAnswer answer) {
        auto slot = link.pending->take(req_id);
        if (!slot) return false;
        (void)slot->try_push(answer);
        slot->close();
        settle();
        return true;
    }
    proto::SessionGrant grant() const {
        proto::SessionGrant g;
        g.session_id = session;
        g.host_name = "desk";
        g.host_os = "Debian";
        std::array<std::uint8_t, 16> token{};
        for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i * 17);
        g.resume = proto::Secret16(token);
        return g;
    }

    // The host admits with its real responder, from the request's first message.
    void host_admits(const proto::server_request::Connect& request) {
        auto admission = std::make_shared<AdmissionRequest>();
        admission->session_id = session;
        admission->control_code = request.code;
        admission->init = request.init;
        admission->table = host_table;
        admission->connection = to_controller;
        admission->clock = lane_clock;
        admission->setup.server = std::make_shared<host_test::RecordingDatagrams>();
        keep.push_back(admission);
        asio::co_spawn(
            io,
            [this, admission]() -> asio::awaitable<void> {
                auto result = co_await accept_controller(*admission, hooks);
                admitted.emplace(std::move(result));
            },
            asio::detached);
    }
    // The host answers the handshake with a fixed verdict.
    void host_gives_verdict(const proto::server_request::Connect& request, proto::HostVerdict verdict) {
        auto admission = std::make_shared<FakeAdmission>();
        admission->fixed_verdict = verdict;
        keep.push_back(admission);
        asio::co_spawn(
            io,
            [this, admission, init = request.init, id = session]() -> asio::awaitable<void> {
                LaneSet lanes = new_lane_set(host_table, id, LaneReads::host());
                auto control = co_await open_lane(*to_controller, *lane_clock, id, LaneKind::control);
                if (!control) co_return;
                HostControlLanes stream(lanes.control, **control, *lane_clock);
                HostHandshakeInputs inputs{test::host_static, 123456789, *admission};
                auto result = co_await respond_handshake(init, stream, inputs);
                responded.emplace(std::move(result));
            },
            asio::detached);
    }
    // The host opens its control lane and then says nothing, or ends it at once.
    void host_opens_lane(bool then_ends) {
        asio::co_spawn(
            io,
            [this, then_ends, id = session]() -> asio::awaitable<void> {
                auto control = co_await open_lane(*to_controller, *lane_clock, id, LaneKind::control);
                if (!control) co_return;
                if (then_ends) (*control)->finish();
                keep.push_back(std::shared_ptr<LaneSendStream>(std::move(*control)));
            },
            asio::detached);
    }

    // Nothing of an attempt remains: no session, no waiting entry, no lane registration
    // (a stream for its session is parked, and a new registration finds it there).
    void expect_nothing_remains() {
        EXPECT_EQ(engine->state()->with_sessions([](auto& table) { return table.size(); }), 0u);
        EXPECT_EQ(link.pending->size(), 0u);
        controller_table->deliver_stream(session, LaneKind::video0,
                                         std::make_unique<FakeRecvStream>(std::make_shared<RecvState>()),
                                         lane_clock->now());
        LaneSet probe = new_lane_set(controller_table, session, LaneReads::all());
        EXPECT_TRUE(probe.video[0].try_receive()) << "the session's lanes are still registered";
    }
};

inline std::string reply_err(std::uint32_t id, const std::string& problem) {
    return R"({"type":"reply","id":)" + std::to_string(id) + R"(,"err":)" + problem + "}";
}
inline std::string failed_json(const std::string& detail) { return R"({"kind":"failed","detail":")" + detail + R"("})"; }

}  // namespace tovrick::link::test
