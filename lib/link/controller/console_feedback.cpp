#include "link/controller/console_feedback.hpp"

#include <algorithm>

#include "base/trace.hpp"
#include "link/media/media_header.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view kTarget = "tovrick_link::controller";

// The arrival stamp of `seq`, with it and every older frame taken off the list.
std::optional<std::uint64_t> take_through(ReceivedFrames& received, std::uint8_t stream, std::uint32_t seq) {
    const std::lock_guard lock(received.mutex);
    if (stream >= received.streams.size()) return std::nullopt;
    auto& unacked = received.streams[stream].unacked;
    const auto found = std::find_if(unacked.begin(), unacked.end(), [&](const auto& e) { return e.first == seq; });
    if (found == unacked.end()) return std::nullopt;
    const std::uint64_t stamp = found->second;
    std::erase_if(unacked, [&](const auto& e) { return !seq_newer(e.first, seq); });
    return stamp;
}

bool well_formed_mic_packet(std::span<const std::uint8_t> packet) {
    return packet.size() >= 4 && packet.size() <= kMicPacketMax && packet[3] >= kMediaHeaderLen &&
           packet[3] <= packet.size() && packet[0] == kMediaAudio;
}

}  // namespace

CommandResult ack_video_frame(EngineState& engine, std::uint32_t sid, std::uint8_t stream, std::uint32_t seq) {
    return engine.with_sessions([&](auto& table) -> CommandResult {
        SessionHandle* session = find_session(table, sid);
        if (!session) return std::unexpected(Problem::of(ProblemKind::NoSession));
        const auto stamp = take_through(*session->received, stream, seq);
        if (!stamp) {
            trace::debug(kTarget, "ignoring an acknowledgement for an unknown frame",
                         {{"sid", sid}, {"stream", stream}, {"seq", seq}});
            return {};
        }
        record_frame_ack(*session->acks, stream, seq, *stamp);
        return {};
    });
}

CommandResult push_mic_packet(EngineState& engine, std::uint32_t sid, std::span<const std::uint8_t> packet) {
    return engine.with_sessions([&](auto& table) -> CommandResult {
        SessionHandle* session = find_session(table, sid);
        if (!session) return std::unexpected(Problem::of(ProblemKind::NoSession));
        if (!session->mic_forwarding->load()) return {};
        if (!well_formed_mic_packet(packet)) {
            trace::debug(kTarget, "ignoring a malformed microphone packet", {{"sid", sid}, {"len", packet.size()}});
            return {};
        }
        std::vector<std::uint8_t> queued(packet.begin(), packet.end());
        if (session->mic->try_push(queued) == QueueOffer::full)
            trace::debug(kTarget, "the microphone queue is full, dropping a packet", {{"sid", sid}});
        return {};
    });
}

}  // namespace tovrick::link
