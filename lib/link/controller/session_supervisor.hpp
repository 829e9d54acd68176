#pragma once

// One connected controller session as a task: it drains the command queue onto the
// control lane, writes the bulk lane, sends acknowledgements, pings, reports and the
// microphone, drives the reader and the direct path, watches the host for silence,
// and tells the console how the session ended.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "link/controller/session_reader.hpp"
#include "link/lanes/task_set.hpp"
#include "link/session/session_writer.hpp"

namespace tovrick::link {

inline constexpr std::chrono::seconds kHeartbeat{1};
inline constexpr std::chrono::seconds kHostSilenceLimit{20};
inline constexpr std::chrono::milliseconds kReportInterval{500};
inline constexpr std::chrono::milliseconds kClipboardPoll{300};
inline constexpr std::chrono::milliseconds kGamepadRefresh{500};

// One of our lanes: its send half and its sealing state.
struct SessionLaneOut {
    std::unique_ptr<LaneWriter> lane;
    std::unique_ptr<FrameSealer> sealer;
};

// Everything one session task owns; built from the connect's session, or by a test.
struct SessionInputs {
    ReaderContext reader;
    ReaderSources sources;
    SessionLaneOut control;
    SessionLaneOut bulk;
    std::uint64_t session_id = 0;  // the datagrams' tag
    std::unique_ptr<proto::Sealer> audio_sealer;
    std::array<std::shared_ptr<VideoPacketCounts>, kVideoStreams> report_counts;
    std::optional<boost::asio::awaitable<void>> direct_task;
    // The file service's companion fetch task, aborted when the session ends.
    std::optional<TaskHandle> file_task;
    std::shared_ptr<Clock> writer_clock;
    // Takes the session out of the engine's table, unless the dispatch already did.
    std::function<void()> remove_from_engine;
    // Released last, aborted or not: the lane registration, the merges and their tasks.
    std::shared_ptr<void> keep;
};

// The session task; it ends after its clean-up. Aborted, it sends nothing and only
// closes the command queue and releases what it holds.
boost::asio::awaitable<void> run_session(SessionInputs inputs);

}  // namespace tovrick::link
