#pragma once

// The host's one reader of everything a controller sends during a session: the control
// and bulk lanes, the sealed control datagrams and the microphone datagrams.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "base/bounded_queue.hpp"
#include "base/error.hpp"
#include "base/unbounded_queue.hpp"
#include "link/direct/direct_host.hpp"
#include "link/host/session/controller_datagrams.hpp"
#include "link/host/session/once_slot.hpp"
#include "link/host/session/session_command.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/merge/path_merge.hpp"
#include "link/queue/session_queue.hpp"
#include "link/random/random.hpp"
#include "proto/sealing.hpp"

namespace tovrick::link {

// One receiving lane of the session, merged over its paths: whole opened frame bodies
// in order, nothing once the controller has finished the lane.
class ControllerLane {
public:
    virtual ~ControllerLane() = default;
    virtual boost::asio::awaitable<Result<std::optional<Bytes>>> next_frame() = 0;
};

// The lane as its path merge delivers it.
std::shared_ptr<ControllerLane> merged_controller_lane(std::shared_ptr<PathMerge> merge);

using SessionCommands = BoundedQueue<SessionCommand>;
inline constexpr std::size_t kSessionCommandPlaces = 2;

// Completed once, when the controller's handshake confirmation was accepted; closed
// without a value when the receive loop ends before that.
using HandshakeConfirmed = UnboundedQueue<std::monostate>;

// The session's feedback and microphone outlets, filled once by the session driver;
// until then feedback is switched off and microphone packets are dropped.
struct ReceiveOutlets {
    OnceSlot<MediaFeedback> feedback;
    OnceSlot<MicSink> mic;
};

// Everything the receive loop owns for its life.
struct ReceiveContext {
    std::uint64_t session_id = 0;
    std::shared_ptr<ControllerLane> control;
    std::shared_ptr<ControllerLane> bulk;
    std::shared_ptr<ChannelReceiver<ControlDatagram>> control_datagrams;
    std::shared_ptr<ChannelReceiver<Datagram>> mic_datagrams;
    std::shared_ptr<proto::Opener> control_key;
    std::shared_ptr<proto::Opener> audio_key;
    std::shared_ptr<SessionCommands> commands;
    std::shared_ptr<HandshakeConfirmed> confirmed;
    std::shared_ptr<SharedInputClock> input_clock;
    std::shared_ptr<ControllerLiveness> liveness;
    std::shared_ptr<DirectOffers> direct;  // the direct-path task's answers
    std::shared_ptr<ProbeEchoes> echoes;
    std::function<void(std::uint64_t t)> pong;
    std::array<std::shared_ptr<FrameStreamHistory>, 4> histories;
    std::shared_ptr<ReceiveOutlets> outlets;
    std::shared_ptr<ClipboardFileService> files;  // none in view-only sessions
    std::shared_ptr<FsManager> fs;                // none when the session has no file manager
    std::optional<SessionQueueHandle> queue;      // where file-manager answers go
    boost::asio::any_io_executor blocking;        // runs file-manager requests
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Random> random = system_random();  // the first source of each round
};

// The task body. Success when the controller finishes the control lane (also before its
// confirmation) or the session driver stops taking commands; an error for a first frame
// that is no handshake confirmation, or a read or decode error of either lane.
boost::asio::awaitable<Result<void>> run_controller_streams(ReceiveContext context);

}  // namespace tovrick::link
