#pragma once

// A desktop session's surroundings for tests: the real send queue read as a controller
// would, a display list the test edits, a virtual display manager the test sets, pipeline
// starts recorded instead of run, and virtual time.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/session/desktop_session.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host::testing {

namespace asio = boost::asio;

class EditableDisplays final : public DisplayBackend {
public:
    // From listing `from_listing` on (counting from 1); a failure before then.
    void set(std::vector<DisplayOutput> outputs, int from_listing = 0) {
        const std::lock_guard lock(mutex_);
        outputs_ = std::move(outputs);
        from_listing_ = from_listing;
    }
    int listed() const {
        const std::lock_guard lock(mutex_);
        return listed_;
    }
    Result<std::vector<DisplayOutput>> list_outputs() override {
        const std::lock_guard lock(mutex_);
        ++listed_;
        if (!outputs_ || listed_ < from_listing_) return fail("no display server");
        return *outputs_;
    }
    Result<std::unique_ptr<CaptureSource>> open_display(const DisplayOutput&) override { return fail("not here"); }

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<DisplayOutput>> outputs_ = std::vector<DisplayOutput>{};
    int listed_ = 0;
    int from_listing_ = 0;
};

struct CountingInput final : InputThread {
    int releases = 0;
    std::vector<std::vector<proto::InputEvent>> batches;
    void send(WindowInputCommand command) override {
        if (std::holds_alternative<window_input::Release>(command)) ++releases;
        if (auto* batch = std::get_if<window_input::Batch>(&command)) batches.push_back(batch->events);
    }
    void stop() override {}
};

// The host's clipboard as one session sees it: changes the test queues, texts written.
struct RecordingClipboard final : link::LocalClipboard {
    std::vector<link::ClipboardContent> changes;
    std::vector<std::string> written;
    int polls = 0;

    std::optional<link::ClipboardContent> poll_clipboard() override {
        ++polls;
        if (changes.empty()) return std::nullopt;
        auto change = std::move(changes.front());
        changes.erase(changes.begin());
        return change;
    }
    void offer_clipboard_text(std::string text) override { written.push_back(std::move(text)); }
    void place_peer_files(std::uint32_t, std::vector<proto::FileEntry>) override {}
};

struct SetVirtualDisplays final : VirtualDisplays {
    std::uint8_t state = 0;
    PrivacyStateWatch privacy{std::nullopt};
    DisplayTopology plans{0};
    DisplayNames names;
    proto::ExtensionState extension = proto::ExtensionStateValue::unavailable;
    std::vector<bool> asked;  // the mirror flag of each extension question

    std::uint8_t virtual_display_state() const override { return state; }
    const PrivacyStateWatch& privacy_state() const override { return privacy; }
    const DisplayTopology& topology() const override { return plans; }
    DisplayNames display_names() const override { return names; }
    std::vector<std::string> requests;  // "privacy on", "extend off", ...

    proto::ExtensionState wait_for_independent_display(bool mirrored) override {
        asked.push_back(mirrored);
        return extension;
    }
    void set_privacy_mode(std::uint64_t, bool on) override { requests.push_back(on ? "privacy on" : "privacy off"); }
    void set_extend_mode(std::uint64_t, bool on) override { requests.push_back(on ? "extend on" : "extend off"); }
};

struct PipelineEvent {
    enum Kind { start, stop } kind;
    std::uint8_t stream = 0;
    std::uint8_t display = 0;  // starts only
    bool operator==(const PipelineEvent&) const = default;
};

class RecordingPipelines final : public StreamPipelines {
public:
    std::vector<PipelineEvent> events;
    std::vector<PipelineStart> starts;
    std::map<const PipelineControl*, std::uint8_t> stream_of;

    PipelineHandle spawn(PipelineStart start) override {
        events.push_back({PipelineEvent::start, start.stream, start.target.display});
        auto control = std::make_shared<PipelineControl>(start.flow, start.cursor, start.settings);
        stream_of[control.get()] = start.stream;
        starts.push_back(std::move(start));
        return PipelineHandle{std::move(control), std::nullopt};
    }
    asio::awaitable<void> stop(PipelineHandle& handle) override {
        events.push_back({PipelineEvent::stop, stream_of.at(handle.control.get()), 0});
        handle.control.reset();
        co_return;
    }
    std::vector<PipelineEvent> take() { return std::exchange(events, {}); }
};

inline DisplayOutput output(std::string name, std::int32_t x, std::int32_t y, bool primary = false) {
    return {std::move(name), x, y, 1920, 1080, primary};
}

inline std::vector<proto::DisplayInfo> infos(const std::vector<DisplayOutput>& outputs) {
    return display_infos(outputs);
}

struct SessionRig {
    asio::io_context io;
    link::ManualClock clock;
    std::shared_ptr<link::SessionQueue> queue = std::make_shared<link::SessionQueue>(io.get_executor());
    std::shared_ptr<EditableDisplays> displays = std::make_shared<EditableDisplays>();
    SetVirtualDisplays manager;
    RecordingPipelines pipelines;
    DesktopSession session;
    std::vector<proto::HostMsg> taken;
    bool draining = false;

    explicit SessionRig(bool view_only = false)
        : session(7, link::SessionQueueHandle(queue), view_only,
                  DisplaySeams{&pipelines, nullptr, displays, &manager, io.get_executor(), &clock}) {
        session.flows = link::new_flow_state();
        for (auto& f : session.frames) f = link::make_frame_channel(io.get_executor()).first;
    }

    // The rig's clock for a part that keeps a pointer to it; the rig outlives that part.
    std::shared_ptr<const link::Clock> borrowed_clock() const { return {std::shared_ptr<void>(), &clock}; }

    // Runs `task` on the io_context, moving virtual time on in `step`s while it waits, for
    // at most ten virtual minutes.
    template <class T>
    T run(asio::awaitable<T> task, link::Clock::duration step = std::chrono::milliseconds(100)) {
        auto result = asio::co_spawn(io, std::move(task), asio::use_future);
        for (int i = 0; i < 6000; ++i) {
            io.restart();
            io.poll();
            if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return result.get();
            io.run_one_for(std::chrono::milliseconds(1));  // work of a blocking pool may be on its way
            clock.advance(step);
        }
        throw std::runtime_error("the task never ended");
    }

    // What the controller read since the last call, of both frame classes.
    std::vector<proto::HostMsg> drain() {
        if (!draining) {
            draining = true;
            for (const auto frame_class : {link::FrameClass::Control, link::FrameClass::Bulk})
                asio::co_spawn(
                    io,
                    [this, frame_class]() -> asio::awaitable<void> {
                        while (auto frame = co_await link::take_session_frame(*queue, frame_class)) {
                            auto decoded = proto::decode_host_msg(std::span(**frame).subspan(4));
                            if (auto* msg = std::get_if<proto::HostMsg>(&decoded)) taken.push_back(std::move(*msg));
                        }
                    },
                    asio::detached);
        }
        io.restart();
        io.poll();
        return std::exchange(taken, {});
    }

    // Fills the class of `filler` until the queue refuses.
    void fill_queue(const proto::HostMsg& filler = proto::host_msg::Chat{"t", "x"}) {
        while (link::send_host_msg(session.send_queue, filler)) {
        }
    }
};

}  // namespace tovrick::host::testing
