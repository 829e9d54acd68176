#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "../lanes/lane_fakes.hpp"
#include "base/trace_capture.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/host/session/controller_streams.hpp"
#include "link/host/session/session_link.hpp"
#include "proto/controller_msg.hpp"
#include "proto/datagram.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
namespace cm = proto::controller_msg;
namespace sc = session_command;
namespace ie = proto::input_event;
using namespace std::chrono_literals;
using testing::ManualClock;

constexpr std::uint64_t kSession = 0x0102030405060708;

Key32 key_of(std::uint8_t fill) {
    Key32 key;
    key.bytes.fill(fill);
    return key;
}

// A lane the test writes: bodies, its end or a read error; counts the reads begun.
class ScriptedLane final : public ControllerLane {
public:
    explicit ScriptedLane(const asio::any_io_executor& executor) : items_(executor) {}
    asio::awaitable<Result<std::optional<Bytes>>> next_frame() override {
        ++reads;
        auto item = co_await items_.receive();
        if (!item) co_return std::optional<Bytes>{};
        co_return std::move(*item);
    }
    void body(Bytes bytes) { items_.try_push(Result<std::optional<Bytes>>(std::move(bytes))); }
    void message(const proto::ControllerMsg& m) {
        Bytes out;
        proto::encode_controller_msg(m, out);
        body(std::move(out));
    }
    void fail_with(std::string text) { items_.try_push(Result<std::optional<Bytes>>(fail(std::move(text)))); }
    void end() { items_.close(); }
    std::atomic<int> reads{0};

private:
    UnboundedQueue<Result<std::optional<Bytes>>> items_;
};

struct RecordingFiles final : ClipboardFileService {
    std::vector<std::string> calls;
    std::shared_ptr<PeerFileOffer> handle_file_msg(proto::FileMsg) override {
        calls.push_back("file msg");
        return nullptr;
    }
    void withdraw_peer_offer() override { calls.push_back("withdraw"); }
    void close_file_service() override {}
};

// Answers each request with one Ok per id after a pause on the blocking pool, and
// notes how many requests ran at once and how far the bulk lane had been read.
struct SlowFs final : FsManager {
    explicit SlowFs(ScriptedLane& lane) : lane(lane) {}
    ScriptedLane& lane;
    bool denied = false;
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    std::mutex mutex;
    std::vector<int> reads_at_start;
    // Set: each request waits for it to open, after telling `entered`.
    std::shared_ptr<std::promise<void>> entered;
    std::shared_future<void> gate;
    bool denies_access() const override { return denied; }
    std::vector<proto::FsResponse> run_fs_manager(proto::FsRequest request) override {
        if (entered) {
            entered->set_value();
            gate.wait();
        }
        const int now = ++running;
        most_at_once = std::max(most_at_once.load(), now);
        {
            std::lock_guard lock(mutex);
            reads_at_start.push_back(lane.reads.load());
        }
        std::this_thread::sleep_for(3ms);
        --running;
        const auto id = std::get<proto::fs_request::Roots>(request).req_id;
        return {proto::fs_response::Ok{id}, proto::fs_response::Ok{id + 100}};
    }
    void close_all_transfers() override {}
};

struct Loop {
    asio::io_context io;
    asio::thread_pool pool{4};
    ManualClock clock;
    std::shared_ptr<ScriptedLane> control = std::make_shared<ScriptedLane>(io.get_executor());
    std::shared_ptr<ScriptedLane> bulk = std::make_shared<ScriptedLane>(io.get_executor());
    std::shared_ptr<UnboundedQueue<ControlDatagram>> datagrams =
        std::make_shared<UnboundedQueue<ControlDatagram>>(io.get_executor());
    std::shared_ptr<UnboundedQueue<Datagram>> mic = std::make_shared<UnboundedQueue<Datagram>>(io.get_executor());
    std::shared_ptr<SessionCommands> commands = std::make_shared<SessionCommands>(io.get_executor(), kSessionCommandPlaces);
    std::shared_ptr<HandshakeConfirmed> confirmed = std::make_shared<HandshakeConfirmed>(io.get_executor());
    std::shared_ptr<DirectOffers> direct = std::make_shared<DirectOffers>(io.get_executor());
    std::shared_ptr<ControllerLiveness> liveness = std::make_shared<ControllerLiveness>(clock.now() - 1h);
    std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
    std::shared_ptr<SlowFs> fs = std::make_shared<SlowFs>(*bulk);
    std::shared_ptr<SessionQueue> queue = std::make_shared<SessionQueue>(io.get_executor());
    SecureSealer datagram_sealer{std::make_shared<Sealer>(key_of(0x5a))};
    std::vector<std::uint64_t> pongs;
    std::vector<std::string> order;  // commands and pongs as the loop produced them
    std::vector<SessionCommand> taken;
    bool driver_takes = true;
    std::shared_ptr<std::optional<Result<void>>> result;
    std::optional<TaskHandle> handle;

    void start() {
        ReceiveContext c;
        c.session_id = kSession;
        c.control = control;
        c.bulk = bulk;
        c.control_datagrams = std::make_shared<ChannelReceiver<ControlDatagram>>(datagrams);
        c.mic_datagrams = std::make_shared<ChannelReceiver<Datagram>>(mic);
        c.control_key = std::make_shared<SecureOpener>(std::make_shared<Opener>(key_of(0x5a), ReplayMode::Window));
        c.audio_key = std::make_shared<SecureOpener>(std::make_shared<Opener>(key_of(0x6b), ReplayMode::Window));
        c.commands = commands;
        c.confirmed = confirmed;
        c.input_clock = std::make_shared<SharedInputClock>(clock.now());
        c.liveness = liveness;
        c.direct = direct;
        c.pong = [this](std::uint64_t t) {
            pongs.push_back(t);
            order.push_back("pong");
        };
        c.outlets = std::make_shared<ReceiveOutlets>();
        c.files = files;
        c.fs = fs;
        c.queue.emplace(queue);
        c.blocking = pool.get_executor();
        c.clock = std::shared_ptr<Clock>(&clock, [](Clock*) {});
        c.random = std::make_shared<ScriptedRandom>(std::vector<std::uint64_t>{7});
        auto task = spawn_session_task(io.get_executor(), run_controller_streams(std::move(c)));
        result = task.result;
        handle.emplace(std::move(task.handle));
        if (driver_takes)
            asio::co_spawn(
                io,
                [this]() -> asio::awaitable<void> {
                    while (auto command = co_await commands->receive()) {
                        order.push_back("command");
                        taken.push_back(std::move(*command));
                    }
                },
                asio::detached);
    }

    // Ends the loop and everything it started before the parts they use go.
    ~Loop() {
        if (result) {
            control->end();
            (void)settle_until([&] { return handle->done(); });
            settle();
        }
        pool.join();
    }

    void confirm() { control->body({0xa0}); }
    bool settle_until(const std::function<bool()>& done) { return testing::drive_virtual(io, clock, done, 5s, 1s, 5ms); }
    void settle() { (void)settle_until([] { return false; }); }
    bool heard() { return liveness->since_last_heard(clock.now()) == std::chrono::steady_clock::duration::zero(); }

    Datagram ping(std::uint64_t t) {
        const proto::ControllerDatagram d{proto::controller_datagram::Ping{t}};
        return *proto::build_controller_datagram(kSession, d, datagram_sealer);
    }
    std::vector<proto::HostMsg> bulk_answers() {
        std::vector<proto::HostMsg> out;
        release_session_queue(*queue);
        asio::co_spawn(
            io,
            [this, &out]() -> asio::awaitable<void> {
                while (auto frame = co_await take_session_frame(*queue, FrameClass::Bulk)) {
                    auto decoded = proto::decode_host_msg(std::span(**frame).subspan(4));
                    if (auto* m = std::get_if<proto::HostMsg>(&decoded)) out.push_back(std::move(*m));
                }
            },
            asio::detached);
        io.poll();
        return out;
    }
};

struct FirstFrameCase {
    std::string name;
    std::optional<Bytes> first;  // none: the lane ends before any frame
    bool confirmed;
    std::string error;  // empty: the loop goes on (or ends well when the lane ends)
};

class FirstFrame : public ::testing::TestWithParam<FirstFrameCase> {};

TEST_P(FirstFrame, MustBeAHandshakeConfirmation) {
    const auto& c = GetParam();
    Loop loop;
    loop.start();
    if (c.first) {
        loop.control->body(*c.first);
        loop.control->message(cm::Chat{"hi"});
    }
    loop.control->end();
    ASSERT_TRUE(loop.settle_until([&] { return loop.result->has_value(); }));
    const auto& result = **loop.result;
    if (c.error.empty()) {
        EXPECT_TRUE(result) << result.error().text();
    } else {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text().starts_with(c.error)) << result.error().text();
    }
    // The signal carries a value only after an accepted confirmation; closed either way.
    EXPECT_EQ(loop.confirmed->try_receive().has_value(), c.confirmed);
    EXPECT_TRUE(loop.confirmed->is_closed());
    EXPECT_EQ(loop.taken.size(), c.confirmed ? 1u : 0u);
}

const std::string kNotConfirmation = "the controller's first frame isn't a handshake confirmation: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstFrame,
    ::testing::Values(FirstFrameCase{"EmptyMap", Bytes{0xa0}, true, ""},
                      FirstFrameCase{"IndefiniteMap", Bytes{0xbf, 0x01, 0x02, 0xff}, true, ""},
                      FirstFrameCase{"Array", Bytes{0x80}, false, kNotConfirmation},
                      FirstFrameCase{"EmptyBody", Bytes{}, false, kNotConfirmation},
                      FirstFrameCase{"LaneEndsFirst", std::nullopt, false, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ReceiveLoop, RoutesControlMessagesAndEndsOnAWrongLaneMessage) {
    Loop loop;
    loop.start();
    loop.confirm();
    proto::QualitySettings settings{0, 50, 0, true, proto::CodecValue(7), false};
    loop.control->message(cm::Settings{settings});
    proto::DirectOffer offer;
    offer.round = 3;
    loop.control->message(cm::Direct{offer});
    loop.control->message(cm::View{{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 5}, {1, 5}}});
    loop.control->message(cm::Files{std::nullopt});  // a file message from a newer peer
    loop.control->body({0x82, 0x18, 0x63, 0x00});    // a message kind from a newer peer
    loop.control->message(cm::Fs{std::nullopt});     // belongs to the bulk lane
    ASSERT_TRUE(loop.settle_until([&] { return loop.result->has_value(); }));
    ASSERT_FALSE(**loop.result);
    EXPECT_EQ((**loop.result).error().text(), "a message on the wrong lane");

    ASSERT_EQ(loop.taken.size(), 2u);
    const auto& clamped = std::get<sc::Settings>(loop.taken[0]).settings;
    EXPECT_EQ(clamped.fps, 1);
    EXPECT_EQ(clamped.bitrate_kbps, 100u);
    EXPECT_EQ(clamped.codec, proto::CodecValue::H264);
    EXPECT_EQ(std::get<sc::Views>(loop.taken[1]).views.size(), 4u);
    auto answer = loop.direct->try_receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->round, 3u);
    EXPECT_TRUE(loop.files->calls.empty());
    EXPECT_TRUE(loop.heard());
}

TEST(ReceiveLoop, LateInputIsCutToReleaseAllAndPadRemovals) {
    Loop loop;
    loop.start();
    loop.confirm();
    const std::uint64_t t0 = 10'000'000;
    const ie::Key key{"KeyA", true};
    const ie::GamepadRemoved pad{1};
    // The host's clock stands still: a smaller stamp is input that arrived later.
    loop.control->message(cm::Input{t0, {key}});
    loop.control->message(cm::Input{t0 - 3'000'000, {key, pad}});
    loop.control->message(cm::Input{t0 - 3'000'000, {key}});
    loop.control->message(cm::Input{t0 - 3'000'000, {pad, key}});
    loop.control->message(cm::Input{t0, {key}});
    loop.control->message(cm::Input{t0 - 3'000'000, {key}});
    trace::Capture capture;
    ASSERT_TRUE(loop.settle_until([&] { return loop.taken.size() == 5; }));
    const std::vector<SessionCommand> expected{
        sc::Input{{key}},
        sc::Input{{ie::ReleaseAll{}, pad}},
        sc::Input{{pad}},  // still late: only the pad removal
        sc::Input{{key}},  // in time again
        sc::Input{{ie::ReleaseAll{}}},
    };
    EXPECT_EQ(loop.taken, expected);
    EXPECT_EQ(capture.with_message("dropping input that arrived too late").size(), 2u);
}

TEST(ReceiveLoop, ADriverThatStopsTakingCommandsEndsOnlyFromTheControlLane) {
    Loop loop;
    loop.driver_takes = false;
    loop.start();
    loop.commands->close_receiving();
    loop.confirm();
    loop.bulk->message(cm::Clipboard{"copied"});
    loop.bulk->message(cm::Clipboard{"never read"});
    loop.datagrams->try_push(ControlDatagram{loop.ping(5), false});
    ASSERT_TRUE(loop.settle_until([&] { return loop.pongs.size() == 1; }));
    // The bulk lane is switched off; the loop still serves the rest.
    EXPECT_FALSE(loop.result->has_value());
    EXPECT_EQ(loop.files->calls, std::vector<std::string>{"withdraw"});
    EXPECT_EQ(loop.bulk->reads, 2);

    loop.control->message(cm::Chat{"bye"});
    ASSERT_TRUE(loop.settle_until([&] { return loop.result->has_value(); }));
    EXPECT_TRUE(**loop.result);
}

TEST(ReceiveLoop, FileManagerRequestsRunOneAtATimeOnTheBlockingPool) {
    Loop loop;
    loop.start();
    loop.confirm();
    for (std::uint32_t id : {1u, 2u, 3u}) loop.bulk->message(cm::Fs{proto::fs_request::Roots{id}});
    ASSERT_TRUE(loop.settle_until([&] {
        std::lock_guard lock(loop.fs->mutex);
        return loop.fs->reads_at_start.size() == 3 && loop.bulk->reads == 4 && loop.fs->running == 0;
    }));
    EXPECT_EQ(loop.fs->most_at_once, 1);
    // Each request ran before the lane was read again.
    EXPECT_EQ(loop.fs->reads_at_start, (std::vector<int>{1, 2, 3}));

    loop.fs->denied = true;
    loop.bulk->message(cm::Fs{proto::fs_request::Roots{4}});
    ASSERT_TRUE(loop.settle_until([&] { return loop.bulk->reads == 5; }));
    std::vector<proto::HostMsg> expected;
    for (std::uint32_t id : {1u, 101u, 2u, 102u, 3u, 103u})
        expected.push_back(proto::host_msg::Fs{proto::FsResponse{proto::fs_response::Ok{id}}});
    EXPECT_EQ(loop.bulk_answers(), expected);
}

// The session aborts its receive loop while a file-manager request blocks a pool thread:
// the pool's spare threads must not see the abort, or the request's hop back throws out
// of the pool and ends the process. The loop ends once the request returns.
TEST(ReceiveLoop, AnAbortDuringAFileManagerRequestEndsTheLoopOnceTheRequestReturns) {
    Loop loop;
    auto entered = std::make_shared<std::promise<void>>();
    std::promise<void> open;
    loop.fs->entered = entered;
    loop.fs->gate = open.get_future().share();
    loop.start();
    loop.confirm();
    loop.bulk->message(cm::Fs{proto::fs_request::Roots{1}});
    auto running = entered->get_future();
    ASSERT_TRUE(loop.settle_until([&] { return running.wait_for(0s) == std::future_status::ready; }));
    loop.handle->abort();
    loop.settle();  // the abort reaches whatever would pass it on to the pool
    open.set_value();
    ASSERT_TRUE(loop.settle_until([&] { return loop.handle->done(); }));
    EXPECT_FALSE(loop.result->has_value()) << "an aborted loop reports no end of its own";
}

TEST(ReceiveLoop, DatagramsAreServedBesideABusyControlLane) {
    Loop loop;
    loop.start();
    loop.confirm();
    for (int i = 0; i < 40; ++i) loop.control->message(cm::Chat{"line"});
    loop.datagrams->try_push(ControlDatagram{loop.ping(77), false});
    ASSERT_TRUE(loop.settle_until([&] { return loop.taken.size() == 40; }));
    EXPECT_EQ(loop.pongs, std::vector<std::uint64_t>{77});
    const auto pong = std::find(loop.order.begin(), loop.order.end(), "pong");
    EXPECT_LT(pong - loop.order.begin(), 6);

    // Closed datagram channels only switch their sources off.
    loop.datagrams->close();
    loop.mic->close();
    loop.control->message(cm::Chat{"still here"});
    ASSERT_TRUE(loop.settle_until([&] { return loop.taken.size() == 41; }));
    EXPECT_FALSE(loop.result->has_value());
    loop.control->end();
    ASSERT_TRUE(loop.settle_until([&] { return loop.result->has_value(); }));
    EXPECT_TRUE(**loop.result);
}

TEST(ReceiveLoop, ABulkReadErrorEndsTheLoop) {
    Loop loop;
    loop.start();
    loop.confirm();
    loop.bulk->fail_with("stream reset by the peer");
    ASSERT_TRUE(loop.settle_until([&] { return loop.result->has_value(); }));
    ASSERT_FALSE(**loop.result);
    EXPECT_EQ((**loop.result).error().text(), "stream reset by the peer");
}

}  // namespace
}  // namespace tovrick::link
