#include "engine_fixture.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/this_coro.hpp>

#include "base/doorbell.hpp"
#include "base/trace_capture.hpp"
#include "link/controller/clipboard_commands.hpp"

namespace tovrick::link::test {
namespace {

namespace msg = proto::controller_msg;
namespace ev = proto::input_event;
using proto::ControllerMsg;
using namespace std::chrono_literals;

std::string key_input(int id, const char* code) {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"input","sid":1,"events":[{"type":"key","code":")" + code +
           R"(","down":true}]})";
}
ControllerMsg key(const char* code) { return msg::Input{EngineFixture::kNow, {ev::Key{code, true}}}; }
proto::file_msg::Offer offer(std::uint32_t clip) {
    proto::file_msg::Offer o;
    o.clip = clip;
    return o;
}
const ControllerMsg kRelease = msg::Input{EngineFixture::kNow, {ev::ReleaseAll{}}};

// Waits until the supervisor-like task is aborted.
boost::asio::awaitable<void> wait_forever() {
    auto bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
    co_await bell->wait();
}

struct SessionCommandsTest : EngineFixture {
    Session session;
    void SetUp() override {
        start();
        session = add_session();
    }
    // Runs the loop until `done` holds; the watch wakes the gate from another thread.
    template <class F>
    bool run_until(F done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io.restart();
            io.poll();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    std::vector<ControllerMsg> control() { return control_frames(session.handle); }
};

TEST_F(SessionCommandsTest, InputWaitsForTheHostToConfirmOfferedFilesAndKeepsItsOrder) {
    session.files->pending.set(5);
    send(key_input(1, "KeyA"));
    send(key_input(2, "KeyB"));
    EXPECT_EQ(console_texts().size(), 2u);  // held input is answered at once
    io.poll();
    clock->advance(200ms);
    io.poll();
    EXPECT_TRUE(control().empty());

    session.files->pending.set(std::nullopt);  // the host's Ready
    std::vector<ControllerMsg> sent;
    ASSERT_TRUE(run_until([&] {
        for (auto& m : control()) sent.push_back(std::move(m));
        return sent.size() == 2;
    }));
    send(key_input(3, "KeyC"));
    sent.push_back(control().at(0));
    EXPECT_EQ(sent, (std::vector<ControllerMsg>{key("KeyA"), key("KeyB"), key("KeyC")}));
}

TEST_F(SessionCommandsTest, WithoutConfirmationHeldInputGoesAfterOneSecond) {
    trace::Capture capture;
    session.files->pending.set(5);
    send(key_input(1, "KeyA"));
    io.poll();
    clock->advance(999ms);
    io.poll();
    EXPECT_TRUE(control().empty());
    send(key_input(2, "KeyB"));
    clock->advance(1ms);
    std::vector<ControllerMsg> sent;
    ASSERT_TRUE(run_until([&] {
        for (auto& m : control()) sent.push_back(std::move(m));
        return sent.size() == 2;
    }));
    EXPECT_EQ(sent, (std::vector<ControllerMsg>{key("KeyA"), key("KeyB")}));
    EXPECT_EQ(capture.with_message("the host didn't confirm the clipboard files in time, sending the input anyway").size(), 1u);
}

TEST_F(SessionCommandsTest, ClipboardTextReleasesHeldInputAndTravelsOnTheBulkLane) {
    session.files->pending.set(5);
    send(key_input(1, "KeyV"));
    send(R"({"id":2,"cmd":"clipboard","sid":1,"text":"pasted"})");
    EXPECT_EQ(bulk_frames(session.handle), std::vector<ControllerMsg>{msg::Clipboard{"pasted"}});
    std::vector<ControllerMsg> sent;
    ASSERT_TRUE(run_until([&] {
        for (auto& m : control()) sent.push_back(std::move(m));
        return !sent.empty();
    }));
    EXPECT_EQ(sent, std::vector<ControllerMsg>{key("KeyV")});
    EXPECT_EQ(session.files->pending.get(), std::nullopt);

    struct Case {
        std::size_t length;
        std::size_t frames;
    };
    for (const Case c : {Case{1048576, 1}, Case{1048577, 0}, Case{0, 0}}) {
        send(R"({"id":3,"cmd":"clipboard","sid":1,"text":")" + std::string(c.length, 't') + R"("})");
        EXPECT_EQ(bulk_frames(session.handle).size(), c.frames);
    }
    console_texts();

    trace::Capture capture;
    for (int i = 0; i < 33; ++i) send(R"({"id":4,"cmd":"clipboard","sid":1,"text":"x"})");
    EXPECT_EQ(capture.with_message("the clipboard lane is busy (slow network), dropped this clipboard update").size(), 1u);
    for (const auto& reply : console_texts()) EXPECT_EQ(reply, R"({"type":"reply","id":4,"ok":null})");
}

TEST_F(SessionCommandsTest, ClipboardSwitchAndClearing) {
    send(R"({"id":1,"cmd":"clipboardSync","sid":1,"enabled":false})");
    EXPECT_FALSE(session.handle.clipboard_sync->load());
    EXPECT_EQ(session.files->withdrawn, 1);
    send(R"({"id":2,"cmd":"clipboardSync","sid":1,"enabled":true})");
    EXPECT_TRUE(session.handle.clipboard_sync->load());
    EXPECT_EQ(session.files->withdrawn, 1);

    const auto view_only = add_session(false);
    send(R"({"id":3,"cmd":"clipboardSync","sid":2,"enabled":false})");
    EXPECT_EQ(view_only.files->withdrawn, 0);

    session.files->pending.set(8);
    send(R"({"id":4,"cmd":"clipboardCleared","sid":1})");
    EXPECT_EQ(session.files->pending.get(), std::nullopt);
    EXPECT_TRUE(control().empty());
    EXPECT_TRUE(bulk_frames(session.handle).empty());
    send(R"({"id":5,"cmd":"clipboardCleared","sid":7})");
    const auto replies = console_texts();
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[2], R"({"type":"reply","id":3,"ok":null})");
    EXPECT_EQ(replies[4], R"({"type":"reply","id":5,"err":{"kind":"noSession"}})");
}

TEST_F(SessionCommandsTest, DisconnectDropsHeldInputReleasesKeysAndEndsTheSessionAfterItsGrace) {
    session.handle.task = spawn_task(io.get_executor(), wait_forever());
    engine->state()->with_sessions([&](auto& table) { table.at(session.sid).task = session.handle.task; });
    session.files->pending.set(5);
    send(key_input(1, "KeyA"));  // held, never to reach the host
    send(R"({"id":2,"cmd":"disconnect","sid":1})");
    session.files->pending.set(std::nullopt);
    io.poll();
    clock->advance(149ms);
    io.poll();
    EXPECT_FALSE(session.handle.task->done());
    EXPECT_EQ(control(), std::vector<ControllerMsg>{kRelease});

    clock->advance(1ms);
    ASSERT_TRUE(run_until([&] { return session.handle.task->done(); }));
    EXPECT_TRUE(control().empty());
    send(R"({"id":3,"cmd":"disconnect","sid":1})");
    send(R"({"id":4,"cmd":"audio","sid":1,"enabled":true})");
    EXPECT_EQ(console_texts(), (std::vector<std::string>{R"({"type":"reply","id":1,"ok":null})",
                                                          R"({"type":"reply","id":2,"ok":null})",
                                                          R"({"type":"reply","id":3,"ok":null})",
                                                          R"({"type":"reply","id":4,"err":{"kind":"noSession"}})"}));
}

TEST_F(SessionCommandsTest, TheEngineEndsEverySessionAtOnceWhenReleased) {
    auto second = add_session();
    for (auto* s : {&session, &second}) {
        s->handle.task = spawn_task(io.get_executor(), wait_forever());
        engine->state()->with_sessions([&](auto& table) { table.at(s->sid).task = s->handle.task; });
    }
    const auto state = engine->state();
    context = ConsoleContext{JsonText{}, nullptr, nullptr, sink};
    engine.reset();
    EXPECT_EQ(state->with_sessions([](auto& table) { return table.size(); }), 0u);
    ASSERT_TRUE(run_until([&] { return session.handle.task->done() && second.handle.task->done(); }));
    EXPECT_TRUE(control().empty());  // no release message, no grace
}

TEST(FileMessageSinkTest, SmallMessagesUseTheQueueLargeOnesTheBulkLaneUpToTwoMebibytes) {
    boost::asio::io_context io;
    auto handle = new_session_handle(io.get_executor(), nullptr);
    FileMessageSink sink(handle.commands, handle.bulk);

    // A listing whose frame is exactly `length` bytes.
    const auto listing = [](std::size_t length) {
        proto::file_msg::Listing l;
        l.entries.emplace_back().path = {""};
        const auto base = proto::encode_controller_frame(msg::Files{l}).size();
        l.entries[0].path[0].assign(length - base - 4, 'n');  // the name's length grows its header by 4
        EXPECT_EQ(proto::encode_controller_frame(msg::Files{l}).size(), length);
        return l;
    };
    EXPECT_TRUE(sink.send(proto::file_msg::Ready{4}));
    EXPECT_TRUE(sink.send(offer(4)));
    EXPECT_TRUE(sink.send(listing(2097152)));
    EXPECT_FALSE(sink.send(listing(2097153)));
    EXPECT_EQ(EngineFixture::control_frames(handle), std::vector<ControllerMsg>{msg::Files{proto::file_msg::Ready{4}}});
    const auto bulk = EngineFixture::bulk_frames(handle);
    ASSERT_EQ(bulk.size(), 2u);
    EXPECT_EQ(bulk[0], ControllerMsg(msg::Files{offer(4)}));

    for (int i = 0; i < 32; ++i) ASSERT_TRUE(sink.send(offer(5)));
    EXPECT_FALSE(sink.send(offer(6)));
    close_session_queue(*handle.commands);
    EXPECT_FALSE(sink.send(proto::file_msg::Credit{1, 2}));

    sink.close();
    while (handle.bulk->try_pop()) {
    }
    EXPECT_FALSE(sink.send(offer(7)));
    EXPECT_FALSE(sink.send(proto::file_msg::Ready{7}));
}

struct ConsoleTasksTest : EngineFixture {
    std::vector<DoorbellPtr> finish;  // one per running connect
    std::vector<ConnectStart> starts;
    int clipboards_made = 0;
    std::vector<std::shared_ptr<OpenRemoteFile>> reads;
    struct Opened {
        std::uint32_t clip;
        std::vector<std::string> path;
        std::uint64_t size;
        std::optional<std::uint64_t> mtime;
        bool operator==(const Opened&) const = default;
    };
    std::vector<Opened> opened;
    // Stands in for the files that the file-reading code opens; only their identity counts.
    std::vector<std::shared_ptr<int>> file_tokens;

    void SetUp() override {
        tasks.connect = [this](std::shared_ptr<ControllerEngine>, ConsoleSink,
                               ConnectStart start) -> boost::asio::awaitable<void> {
            auto bell = std::make_shared<Doorbell>(co_await boost::asio::this_coro::executor);
            finish.push_back(bell);
            starts.push_back(std::move(start));
            co_await bell->wait();
        };
        tasks.new_local_clipboard = [this] {
            ++clipboards_made;
            return std::shared_ptr<LocalClipboard>();
        };
        tasks.open_remote_file = [this](PeerOffer offer, const call::RemoteRead& call) {
            opened.push_back({offer.clip, call.path, call.size, call.mtime});
            auto token = file_tokens.emplace_back(std::make_shared<int>(0));
            return std::shared_ptr<OpenRemoteFile>(token, reinterpret_cast<OpenRemoteFile*>(token.get()));
        };
        tasks.remote_read = [this](std::uint32_t, std::shared_ptr<OpenRemoteFile> file, std::uint64_t, std::uint32_t,
                                   ConsoleSink) -> boost::asio::awaitable<void> {
            reads.push_back(std::move(file));
            co_return;
        };
        start();
    }
    void TearDown() override {
        for (const auto& bell : finish) bell->ring();
        io.restart();
        io.run();
    }
};

TEST_F(ConsoleTasksTest, AConnectIsRefusedWhileSixtyFourTasksRunAndAdmittedWhenOneEnds) {
    const std::string connect = R"({"id":1,"cmd":"connect","code":"123 456 789","ch":4)";
    send(connect + R"(,"clipboard":true})");
    for (const char* mode : {"terminal", "application", "viewOnly"}) send(connect + ",\"" + mode + "\":true}");
    for (int i = 4; i < 64; ++i) send(connect + "}");
    io.poll();
    ASSERT_EQ(finish.size(), 64u);
    EXPECT_EQ(clipboards_made, 61);  // normal mode only
    EXPECT_TRUE(starts[0].clipboard);
    EXPECT_EQ(starts[0].id, 1u);
    EXPECT_EQ(starts[0].request.code, "123 456 789");
    EXPECT_TRUE(console_texts().empty());  // the connect task replies

    send(connect + "}");
    EXPECT_EQ(console_texts(), std::vector<std::string>{R"({"type":"reply","id":1,"err":{"kind":"failed","detail":"too many pending connections"}})"});
    finish[10]->ring();
    io.poll();
    send(connect + "}");
    io.poll();
    EXPECT_TRUE(console_texts().empty());
    EXPECT_EQ(finish.size(), 65u);
}

TEST_F(ConsoleTasksTest, AnOpenRemoteFileIsKeptUntilTheConsoleClosesIt) {
    auto session = add_session();
    const auto set_offer = [&](std::uint32_t clip) {
        const std::lock_guard lock(session.handle.peer_offer->mutex);
        session.handle.peer_offer->offer = PeerOffer{clip, session.files};
    };
    const std::string read =
        R"({"id":1,"cmd":"remoteRead","sid":1,"clip":3,"file":1,"req":9,"path":["a.txt"],"size":10,"mtime":5,"offset":0,"len":4})";
    set_offer(3);
    send(read);
    set_offer(4);  // the host's clipboard moved on; the open file stays readable
    send(read);
    send(R"({"id":2,"cmd":"remoteClose","sid":1,"file":1})");
    send(read);
    io.poll();
    ASSERT_EQ(reads.size(), 3u);
    ASSERT_NE(reads[0], nullptr);
    EXPECT_EQ(reads[0], reads[1]);
    EXPECT_EQ(reads[2], nullptr);
    EXPECT_EQ(opened, (std::vector<Opened>{{3, {"a.txt"}, 10, 5}}));
    EXPECT_EQ(console_texts(), std::vector<std::string>{R"({"type":"reply","id":2,"ok":null})"});
}

}  // namespace
}  // namespace tovrick::link::test
