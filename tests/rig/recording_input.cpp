#include "rig/recording_input.hpp"

#include <sstream>

namespace tovrick::rig {
namespace {

namespace ev = proto::input_event;

std::string event_text(const proto::InputEvent& event) {
    std::ostringstream s;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::MouseMove>)
                s << "mouseMove " << e.x << ' ' << e.y;
            else if constexpr (std::is_same_v<E, ev::MouseDelta>)
                s << "mouseDelta " << e.dx << ' ' << e.dy;
            else if constexpr (std::is_same_v<E, ev::MouseButton>)
                s << "mouseButton " << (e.button.is_other() ? "other" : proto::kMouseButtonNames[e.button.wire()]) << ' '
                  << (e.down ? "down" : "up");
            else if constexpr (std::is_same_v<E, ev::Wheel>)
                s << "wheel " << e.dx << ' ' << e.dy;
            else if constexpr (std::is_same_v<E, ev::Key>)
                s << "key " << e.code << ' ' << (e.down ? "down" : "up");
            else if constexpr (std::is_same_v<E, ev::Text>)
                s << "text " << e.text;
            else if constexpr (std::is_same_v<E, ev::ReleaseAll>)
                s << "releaseAll";
            else
                s << "other";
        },
        event);
    return s.str();
}

class RecordingThread final : public host::InputThread {
public:
    RecordingThread(RecordingInput& input, std::uint64_t session_id) : input_(input), session_id_(session_id) {}

    void send(host::WindowInputCommand command) override {
        if (stopped_) return;
        if (const auto* batch = std::get_if<host::window_input::Batch>(&command)) input_.record(session_id_, batch->events);
    }
    void stop() override { stopped_ = true; }

private:
    RecordingInput& input_;
    std::uint64_t session_id_;
    bool stopped_ = false;
};

}  // namespace

RecordingInput::RecordingInput(const std::filesystem::path& file) : out_(file, std::ios::app) {}

std::unique_ptr<host::InputThread> RecordingInput::start_inject_thread(std::uint64_t session_id) {
    return std::make_unique<RecordingThread>(*this, session_id);
}

void RecordingInput::record(std::uint64_t session_id, const std::vector<proto::InputEvent>& events) {
    const std::lock_guard lock(mutex_);
    for (const auto& event : events) out_ << session_id << ' ' << event_text(event) << '\n';
    out_.flush();
}

}  // namespace tovrick::rig
