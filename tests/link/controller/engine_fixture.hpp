#pragma once

// An engine on virtual time with one console, fake clipboard-file services and
// sessions made directly in its table.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <string>
#include <vector>

#include "console_texts.hpp"
#include "link/console/console_requests.hpp"
#include "link/controller/controller_engine.hpp"

namespace tovrick::link::test {

class FakeFileService final : public FileService {
public:
    Watch<std::optional<std::uint32_t>>& pending_offer() override { return pending; }
    void offer_console_files(std::shared_ptr<ConsoleFileSource> source) override {
        offered.push_back(std::move(source));
        pending.set(++clips);
    }
    void offer_local_files(LocalClipOffer offer) override {
        local_offers.push_back(std::move(offer));
        pending.set(++clips);
    }
    void withdraw_peer_offer() override { ++withdrawn; }
    void close() override { closed = true; }
    using FileService::report_error;

    Watch<std::optional<std::uint32_t>> pending{std::nullopt};
    std::vector<std::shared_ptr<ConsoleFileSource>> offered;
    std::vector<LocalClipOffer> local_offers;
    std::uint32_t clips = 0;
    int withdrawn = 0;
    bool closed = false;
};

struct EngineFixture : ::testing::Test {
    static constexpr std::uint64_t kNow = 424242;

    boost::asio::io_context io;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ConsoleQueue> console_queue = std::make_shared<ConsoleQueue>(io.get_executor());
    ConsoleSink sink{console_queue};
    EngineTasks tasks;
    std::shared_ptr<ControllerEngine> engine;
    ConsoleContext context{JsonText{}, nullptr, nullptr, sink};

    // Builds the engine; tests that install tasks do so first.
    void start() {
        engine = std::make_shared<ControllerEngine>(io.get_executor(),
                                                    EngineOptions{clock, [] { return kNow; }, tasks});
        context = ConsoleContext{JsonText{R"({"version":"1.0"})"}, engine, std::make_shared<ConsoleRequests>(sink),
                                 sink};
    }

    struct Session {
        std::uint32_t sid = 0;
        SessionHandle handle;
        std::shared_ptr<FakeFileService> files;
    };
    Session add_session(bool normal_mode = true) {
        auto files = std::make_shared<FakeFileService>();
        auto handle = new_session_handle(io.get_executor(), files, [] { return kNow; });
        if (normal_mode) handle.clipboard_sync = std::make_shared<std::atomic<bool>>(true);
        const auto sid = engine->state()->add_session(handle);
        return {sid, std::move(handle), std::move(files)};
    }

    // On the loop's thread, as the console session calls it: tasks the dispatch starts
    // may begin at once.
    void send(const std::string& text) {
        boost::asio::post(io, [&] { engine->handle_console_message(context, text); });
        io.restart();
        io.poll();
    }

    // Every text frame queued for the console since the last call.
    std::vector<std::string> console_texts() { return take_console_texts(*console_queue); }

    static proto::ControllerMsg decode(const SharedFrame& frame) {
        auto decoded = proto::decode_controller_msg(std::span(*frame).subspan(4));
        EXPECT_TRUE(std::holds_alternative<proto::ControllerMsg>(decoded));
        return std::get<proto::ControllerMsg>(decoded);
    }
    static std::vector<proto::ControllerMsg> control_frames(const SessionHandle& session) {
        std::vector<proto::ControllerMsg> out;
        while (auto frame = take_command_frame(*session.commands).frame) out.push_back(decode(frame));
        return out;
    }
    static std::vector<proto::ControllerMsg> bulk_frames(const SessionHandle& session) {
        std::vector<proto::ControllerMsg> out;
        while (auto frame = session.bulk->try_pop()) out.push_back(decode(*frame));
        return out;
    }
};

}  // namespace tovrick::link::test
