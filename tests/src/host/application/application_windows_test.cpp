#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "fake_window_system.hpp"
#include "host/application/application_windows.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using testing::app_window;
using testing::FakeWindowSystem;
using testing::kHostProcess;
using V = ApplicationsStateValue;

TEST(WindowRules, OnlyDescribableWindowsOfOtherProcessesAreOffered) {
    struct Row {
        const char* what;
        platform::WindowFacts facts;
        std::optional<proto::AppWindow> offered;  // with id 0
    };
    auto with = [](platform::WindowFacts f, auto edit) {
        edit(f);
        return f;
    };
    const std::vector<Row> rows{
        {"application", app_window(100, "Editor", 640, 480), proto::AppWindow{0, "Editor", 640, 480}},
        {"minimised application", with(app_window(101, "Mail"), [](auto& f) { f.minimised = true; }),
         proto::AppWindow{0, "Mail", 800, 600}},
        {"title in white space", app_window(102, " \t Notes\u3000"), proto::AppWindow{0, "Notes", 800, 600}},
        {"the host's own window", app_window(kHostProcess, "Fennomar"), std::nullopt},
        {"no process", app_window(0, "Orphan"), std::nullopt},
        {"tool window", with(app_window(103, "Palette"), [](auto& f) { f.tool = true; }), std::nullopt},
        {"invisible", with(app_window(104, "Hidden"), [](auto& f) { f.visible = false; }), std::nullopt},
        {"other desktop", with(app_window(105, "Away"), [](auto& f) { f.cloaked = true; }), std::nullopt},
        {"untitled", with(app_window(106, ""), [](auto& f) { f.title.reset(); }), std::nullopt},
        {"empty title", app_window(107, ""), std::nullopt},
        {"only spaces", app_window(108, "    "), std::nullopt},
        {"empty rectangle", with(app_window(109, "Flat"), [](auto& f) { f.rect->bottom = f.rect->top; }),
         std::nullopt},
        {"no rectangle", with(app_window(110, "Nowhere"), [](auto& f) { f.rect.reset(); }), std::nullopt},
    };
    FakeWindowSystem windows;
    std::vector<WindowEntry> expected;
    platform::WindowHandle handle = 1;
    for (const Row& row : rows) {
        windows.add(handle, row.facts);
        if (row.offered) expected.push_back({handle, row.facts.process, *row.offered});
        // Only the list leaves the host's own windows out.
        EXPECT_EQ(describe_window(windows, handle, row.facts.process, 0).has_value(),
                  row.offered.has_value() || row.facts.process == kHostProcess)
            << row.what;
        ++handle;
    }
    EXPECT_EQ(enumerate_windows(windows), expected);

    // A window is the recorded process's: a changed owner or a vanished window is not shareable.
    EXPECT_TRUE(is_window_shareable(windows, 1, 100));
    EXPECT_FALSE(is_window_shareable(windows, 1, 999));
    EXPECT_FALSE(is_window_shareable(windows, 999, 100));

    windows.default_desktop = false;
    EXPECT_TRUE(enumerate_windows(windows).empty());
}

TEST(WindowRules, TitlesAreCutTo160Utf16UnitsAndTrimmed) {
    const std::string a159(159, 'a');
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::string fffd = "\xEF\xBF\xBD";
    struct Row {
        std::string raw, shown;
    };
    for (const Row& row : std::vector<Row>{
             {std::string(200, 'a'), std::string(160, 'a')},
             {a159 + emoji, a159 + fffd},  // half the pair fits
             {a159.substr(1) + emoji + "b", a159.substr(1) + emoji},
             {"  caf\xC3\xA9 \xFF ", "caf\xC3\xA9 " + fffd},
             {std::string(159, ' ') + "xy", "x"},  // cut first, then trimmed
         })
        EXPECT_EQ(window_title_text(row.raw), row.shown) << row.raw;
}

TEST(WindowIdsTest, CountUpAndRefuseToWrap) {
    WindowIds ids;
    EXPECT_EQ(ids.next(), 1u);
    EXPECT_EQ(ids.next(), 2u);
    WindowIds last(0xFFFF'FFFEu);
    EXPECT_EQ(last.next(), 0xFFFF'FFFFu);
    auto over = last.next();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "window id space exhausted");
}

class RecordingStream final : public WindowStream {
public:
    explicit RecordingStream(int& stops) : stops_(stops) {}
    boost::asio::awaitable<void> stop() override {
        ++stops_;
        co_return;
    }

private:
    int& stops_;
};

class RecordingInput final : public WindowInputThread {
public:
    explicit RecordingInput(std::vector<std::string>& log) : log_(log) {}
    void send(WindowInputCommand command) override {
        log_.push_back(std::holds_alternative<window_input::Release>(command) ? "release" : "other");
    }
    void stop() override { log_.push_back("stop"); }

private:
    std::vector<std::string>& log_;
};

class ApplicationSharing : public ::testing::Test {
protected:
    ApplicationSharing() {
        for (platform::WindowHandle h = 1; h <= 3; ++h)
            windows.add(h, app_window(500 + static_cast<std::uint32_t>(h), "Window " + std::to_string(h)));
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        std::optional<T> out;
        boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
            if (e) std::rethrow_exception(e);
            out = std::move(value);
            io.stop();
        });
        io.restart();
        io.run();
        return std::move(*out);
    }
    void run_void(boost::asio::awaitable<void> task) {
        boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
            io.stop();
        });
        io.restart();
        io.run();
    }

    Result<void> start(V state) { return run(app.start_window_stream(ApplicationsState(state))); }
    Result<void> check() { return run(app.list_shareable_windows()); }

    // Shares the window with this id from the current list, as the driver does.
    std::shared_ptr<SharedWindow> share(std::uint32_t id, V state = V::active) {
        const auto& list = app.window_list();
        const auto entry = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.description.id == id; });
        EXPECT_NE(entry, list.end());
        auto window = std::make_shared<SharedWindow>(entry->handle, entry->process);
        SharedWindowState shared{window, entry->description, ApplicationsState(state),
                                 std::make_unique<RecordingStream>(stops), std::make_unique<RecordingInput>(input),
                                 clock.now()};
        app.share(std::move(shared), 77);
        return window;
    }

    proto::host_msg::Applications last() {
        EXPECT_FALSE(sent.empty());
        return sent.empty() ? proto::host_msg::Applications{} : sent.back();
    }
    std::vector<std::uint32_t> last_ids() {
        std::vector<std::uint32_t> ids;
        for (const auto& w : last().windows) ids.push_back(w.id);
        return ids;
    }

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    boost::asio::thread_pool blocking{1};
    FakeWindowSystem windows;
    link::ManualClock clock;
    std::vector<proto::host_msg::Applications> sent;
    bool refuse = false;
    int stops = 0;
    std::vector<std::string> input;
    ApplicationSeams seams() {
        auto send = [this](const proto::HostMsg& m) -> Result<void> {
            if (refuse) return fail("the queue is closed");
            sent.push_back(std::get<proto::host_msg::Applications>(m));
            return {};
        };
        return {&windows, send, std::make_shared<link::FlowState>(), blocking.get_executor(), &clock};
    }
    ApplicationWindows app{seams()};
};

TEST_F(ApplicationSharing, EveryListNumbersItsWindowsAnewAndAtMost96AreOffered) {
    ASSERT_TRUE(start(V::choose));
    EXPECT_EQ(last().state, ApplicationsState(V::choose));
    EXPECT_EQ(last().first_seq, 0u);
    EXPECT_EQ(last_ids(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(last().windows[0].title, "Window 1");

    // A refresh asked for is taken up by the next check; nothing else triggers one.
    ASSERT_TRUE(check());
    EXPECT_EQ(sent.size(), 1u);
    app.request_refresh();
    ASSERT_TRUE(check());
    EXPECT_EQ(last_ids(), (std::vector<std::uint32_t>{4, 5, 6}));

    for (platform::WindowHandle h = 4; h <= 120; ++h) windows.add(h, app_window(600, "More " + std::to_string(h)));
    ASSERT_TRUE(start(V::choose));
    ASSERT_EQ(last().windows.size(), 96u);
    EXPECT_EQ(last().windows.front().id, 7u);
    EXPECT_EQ(last().windows.back().title, "More 96");
    EXPECT_EQ(app.window_list().back().handle, 96u);

    refuse = true;
    auto refused = start(V::choose);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the queue is closed");
}

TEST_F(ApplicationSharing, AListThatWouldOverflowTheIdsIsNotOffered) {
    ApplicationWindows near_the_end(seams(), WindowIds(0xFFFF'FFFCu));
    auto first = run(near_the_end.start_window_stream(ApplicationsState(V::choose)));
    ASSERT_TRUE(first);
    EXPECT_EQ(last().windows.back().id, 0xFFFF'FFFFu);
    auto over = run(near_the_end.start_window_stream(ApplicationsState(V::choose)));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "window id space exhausted");
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(near_the_end.window_list().empty());
}

TEST_F(ApplicationSharing, TheSharedWindowsStateFollowsItAndLeavingTheFrontReleasesInput) {
    ASSERT_TRUE(start(V::choose));
    auto window = share(2);
    window->delivered = true;
    windows.foreground = 2;

    struct Step {
        const char* what;
        std::function<void()> change;
        std::optional<V> sent;  // none: nothing sent
    };
    const std::vector<Step> steps{
        {"unchanged", [] {}, std::nullopt},
        {"minimised", [&] { windows.change(2, [](auto& f) { f.minimised = true; }); }, V::minimized},
        {"restored behind another",
         [&] {
             windows.change(2, [](auto& f) { f.minimised = false; });
             windows.foreground = 3;
         },
         V::inactive},
        {"brought to the front", [&] { windows.foreground = 2; }, V::active},
        {"disabled", [&] { windows.change(2, [](auto& f) { f.enabled = false; }); }, V::inactive},
        {"enabled", [&] { windows.change(2, [](auto& f) { f.enabled = true; }); }, V::active},
        {"renamed", [&] { windows.change(2, [](auto& f) { f.title = "Renamed"; }); }, V::active},
    };
    for (const Step& step : steps) {
        const std::size_t before = sent.size();
        const std::size_t releases = std::count(input.begin(), input.end(), "release");
        step.change();
        ASSERT_TRUE(check()) << step.what;
        if (!step.sent) {
            EXPECT_EQ(sent.size(), before) << step.what;
            continue;
        }
        ASSERT_EQ(sent.size(), before + 1) << step.what;
        EXPECT_EQ(last().state, ApplicationsState(*step.sent)) << step.what;
        ASSERT_EQ(last().windows.size(), 1u);
        EXPECT_EQ(last().windows[0].id, 2u);
        EXPECT_EQ(last().first_seq, 77u);
        const bool released = std::count(input.begin(), input.end(), "release") > std::ptrdiff_t(releases);
        EXPECT_EQ(released, *step.sent != V::active) << step.what;
    }
    EXPECT_EQ(last().windows[0].title, "Renamed");
    EXPECT_EQ(stops, 0);
}

TEST_F(ApplicationSharing, AWindowWithoutAFrameFor8SecondsGoesBackToTheList) {
    ASSERT_TRUE(start(V::choose));
    share(1);
    windows.foreground = 1;
    clock.advance(7s);
    // Seen minimised: the 8 seconds count from then.
    windows.change(1, [](auto& f) { f.minimised = true; });
    ASSERT_TRUE(check());
    windows.change(1, [](auto& f) { f.minimised = false; });
    clock.advance(8s);
    ASSERT_TRUE(check());
    EXPECT_EQ(last().state, ApplicationsState(V::active));
    clock.advance(1ms);
    ASSERT_TRUE(check());
    EXPECT_EQ(last().state, ApplicationsState(V::failed));
    EXPECT_EQ(last_ids(), (std::vector<std::uint32_t>{4, 5, 6}));  // a fresh list
    EXPECT_EQ(last().first_seq, 0u);
    EXPECT_EQ(app.shared(), nullptr);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(input.back(), "stop");
}

TEST_F(ApplicationSharing, LosingTheWindowOrTheDesktopEndsTheSharing) {
    struct Row {
        const char* what;
        std::function<void(SharedWindow&)> change;
        V state;
        std::size_t listed;
    };
    auto facts = [&](SharedWindow& w, auto edit) { windows.change(w.handle, edit); };
    const std::vector<Row> rows{
        {"closed", [](SharedWindow& w) { w.closed = true; }, V::closed, 3},
        {"destroyed", [&](SharedWindow& w) { windows.facts.erase(w.handle); }, V::closed, 2},
        {"hidden", [&](SharedWindow& w) { facts(w, [](auto& f) { f.visible = false; }); }, V::closed, 2},
        {"owned by another process", [&](SharedWindow& w) { facts(w, [](auto& f) { f.process = 9; }); }, V::closed, 3},
        {"lost its title", [&](SharedWindow& w) { facts(w, [](auto& f) { f.title = " "; }); }, V::closed, 2},
        {"capture failed", [](SharedWindow& w) { w.failed = true; }, V::failed, 3},
        {"secure desktop", [&](SharedWindow&) { windows.default_desktop = false; }, V::locked, 0},
    };
    for (const Row& row : rows) {
        windows.default_desktop = true;
        windows.facts.clear();
        windows.order.clear();
        for (platform::WindowHandle h = 1; h <= 3; ++h) windows.add(h, app_window(500, "Window " + std::to_string(h)));
        ASSERT_TRUE(start(V::choose));
        auto window = share(app.window_list().front().description.id);
        const int stops_before = stops;
        row.change(*window);
        ASSERT_TRUE(check()) << row.what;
        EXPECT_EQ(last().state, ApplicationsState(row.state)) << row.what;
        EXPECT_EQ(last().windows.size(), row.listed) << row.what;
        EXPECT_EQ(stops, stops_before + 1) << row.what;
        EXPECT_EQ(app.shared(), nullptr) << row.what;
    }
    // Back on the default desktop, the next check offers the list again.
    windows.default_desktop = true;
    ASSERT_TRUE(check());
    EXPECT_EQ(last().state, ApplicationsState(V::choose));
    EXPECT_FALSE(last().windows.empty());
}

TEST_F(ApplicationSharing, StoppingEndsTheStreamOnceAndEmptiesTheList) {
    ASSERT_TRUE(start(V::choose));
    share(1);
    run_void(app.stop_window_stream());
    run_void(app.stop_window_stream());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(input, (std::vector<std::string>{"stop"}));
    EXPECT_TRUE(app.window_list().empty());
    EXPECT_TRUE(app.send_applications());
    EXPECT_EQ(sent.size(), 1u);  // nothing shared: nothing sent
}

}  // namespace
}  // namespace tovrick::host
