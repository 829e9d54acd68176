#pragma once

// The host's input service in the rig: every event a session's injector receives is
// written, one line each and in order, to a file the test reads.

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "host/session/session_devices.hpp"

namespace tovrick::rig {

class RecordingInput final : public host::InputInjection {
public:
    explicit RecordingInput(const std::filesystem::path& file);

    std::unique_ptr<host::InputThread> start_inject_thread(std::uint64_t session_id) override;

    // "<session> <event>" for each event of a batch, flushed at once.
    void record(std::uint64_t session_id, const std::vector<proto::InputEvent>& events);

private:
    std::mutex mutex_;
    std::ofstream out_;
};

}  // namespace tovrick::rig
