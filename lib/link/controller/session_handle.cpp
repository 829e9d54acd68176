#include "link/controller/session_handle.hpp"

namespace tovrick::link {

SessionHandle new_session_handle(const boost::asio::any_io_executor& executor, std::shared_ptr<FileService> files,
                                 MicrosClock clock) {
    return SessionHandle{
        .commands = std::make_shared<CommandQueue>(executor, std::move(clock)),
        .bulk = std::make_shared<BulkLane>(executor, kBulkLaneSlots),
        .task = std::nullopt,
        .received = std::make_shared<ReceivedFrames>(),
        .acks = std::make_shared<AckTracker>(executor),
        .mic = std::make_shared<MicChannel>(executor, kMicSlots),
        .mic_forwarding = std::make_shared<std::atomic<bool>>(false),
        .files = std::move(files),
        .input_gate = std::make_shared<InputGate>(),
        .peer_offer = std::make_shared<PeerOfferSlot>(),
        .clipboard_sync = nullptr,
    };
}

}  // namespace tovrick::link
