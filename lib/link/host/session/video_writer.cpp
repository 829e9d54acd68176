#include "link/host/session/video_writer.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/trace.hpp"
#include "link/lanes/open_lane.hpp"
#include "link/media/le_bytes.hpp"
#include "link/media/media_header.hpp"

namespace tovrick::link {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view target = "tovrick_link::host";
constexpr std::size_t kPrefix = 4;

// Bounds `write` of a whole frame by `deadline`, then finishes the stream; a failed or
// late write resets it.
asio::awaitable<Result<void>> bounded_write(LaneSendStream& stream, asio::awaitable<Result<void>> write,
                                            Clock::time_point deadline, Clock& clock) {
    auto outcome = co_await (std::move(write) || clock.sleep_until(deadline));
    if (outcome.index() == 1) {
        stream.reset(0);
        co_return fail("timed out writing a video frame");
    }
    if (auto& written = std::get<0>(outcome); !written) {
        stream.reset(0);
        co_return written;
    }
    stream.finish();
    co_return Result<void>{};
}

// The frame stream the frame went out on over the direct connection, within the 1 s
// of `deadline`; or why not.
asio::awaitable<Result<LaneSendPtr>> write_direct(LaneConnection& direct, std::span<const std::uint8_t> sealed,
                                                  std::uint64_t id, LaneKind kind, Clock& clock) {
    const auto deadline = clock.now() + kDirectFrameDeadline;
    auto opened = co_await (open_lane(direct, clock, id, kind) || clock.sleep_until(deadline));
    if (opened.index() == 1) co_return fail("timed out opening a frame stream on the direct path");
    auto stream = std::get<0>(std::move(opened));
    if (!stream) co_return std::unexpected(stream.error());
    auto written = co_await write_video_frame(**stream, sealed, deadline, clock);
    if (!written) co_return fail("the direct path stalled", written.error());
    co_return std::move(*stream);
}

// Over the direct media connection `media`, whose lanes are `lanes`; the stream on
// success. A failure gives that connection up for media (unless media already left it),
// and the caller sends the frame over the relay.
asio::awaitable<LaneSendPtr> try_direct(std::uint8_t index, std::span<const std::uint8_t> sealed, LaneKind kind,
                                        const VideoLink& link, const std::shared_ptr<PathConnection>& media,
                                        LaneConnection& lanes) {
    auto stream = co_await write_direct(lanes, sealed, link.session_id, kind, link.clock);
    if (stream) co_return std::move(*stream);
    trace::debug(target, "writing video to the direct path failed: " + stream.error().text(), {{"stream", index}});
    link.paths.give_up_media(media);
    co_return nullptr;
}

// The frame sealed in place after `room` bytes, the frame itself let go.
Result<Bytes> seal_taken(FrameSealer& sealer, std::optional<SharedBytes>& frame, std::size_t room) {
    auto sealed = sealer.seal_frame_after(room, **frame);
    frame->reset();
    return sealed;
}

}  // namespace

std::optional<std::uint32_t> video_frame_number(std::span<const std::uint8_t> frame) {
    if (frame.size() < kPrefix + 4) return std::nullopt;
    const std::size_t header_len = frame[kPrefix + 3];
    if (header_len < kMediaHeaderLen || frame.size() < kPrefix + header_len) return std::nullopt;
    if (get_le(frame.data(), kPrefix) != frame.size() - kPrefix) return std::nullopt;
    if (frame[kPrefix] != kMediaVideo) return std::nullopt;
    return static_cast<std::uint32_t>(get_le(frame.data() + kPrefix + 4, 4));
}

asio::awaitable<Result<void>> write_video_frame(LaneSendStream& stream, std::span<const std::uint8_t> sealed,
                                                Clock::time_point deadline, Clock& clock) {
    auto write = stream.write_all(sealed);
    co_return co_await bounded_write(stream, std::move(write), deadline, clock);
}

asio::awaitable<Result<void>> write_video_buffer(LaneSendStream& stream, Bytes sealed, std::size_t skip,
                                                 Clock::time_point deadline, Clock& clock) {
    auto write = stream.write_buffer(std::move(sealed), skip);
    co_return co_await bounded_write(stream, std::move(write), deadline, clock);
}

asio::awaitable<Result<void>> run_video_writer(std::uint8_t index, VideoStreamOutput& stream, const VideoLink& link) {
    const LaneKind kind = video_lane(index);
    for (;;) {
        auto frame = co_await stream.frames->receive();
        if (!frame) co_return Result<void>{};
        const auto seq = video_frame_number(**frame);
        if (!seq) {
            trace::debug(target, "not a video packet", {{"stream", index}, {"len", (*frame)->size()}});
            continue;
        }

        // With a direct media path the frame is sealed for it first and copied into its
        // stream, as the relay may still need it; else it is sealed where the relay
        // stream frames it and handed over without a copy.
        std::optional<Bytes> sealed;
        const std::shared_ptr<PathConnection> media = link.paths.media().get();
        const std::shared_ptr<LaneConnection> lanes = media ? media->lanes() : nullptr;
        if (lanes) {
            auto direct_sealed = seal_taken(*stream.sealer, frame, 0);
            if (!direct_sealed) co_return std::unexpected(direct_sealed.error());
            auto direct = co_await try_direct(index, *direct_sealed, kind, link, media, *lanes);
            if (direct) {
                stream.history->track_frame_stream(*seq, std::move(direct));
                continue;
            }
            sealed = std::move(*direct_sealed);
        }
        auto relay = co_await open_lane(link.relay, link.clock, link.session_id, kind);
        if (!relay) co_return std::unexpected(relay.error());
        std::size_t skip = 0;
        if (!sealed) {
            skip = (*relay)->head_room();
            auto relay_sealed = seal_taken(*stream.sealer, frame, skip);
            if (!relay_sealed) {
                (*relay)->reset(0);
                co_return std::unexpected(relay_sealed.error());
            }
            sealed = std::move(*relay_sealed);
        }
        const auto deadline = link.clock.now() + kRelayFrameDeadline;
        auto written = co_await write_video_buffer(**relay, std::move(*sealed), skip, deadline, link.clock);
        if (written) {
            stream.history->track_frame_stream(*seq, std::move(*relay));
            continue;
        }
        if (link.relay.closed()) co_return written;
        trace::debug(target, "a video frame couldn't be written: " + written.error().text(),
                     {{"stream", index}, {"seq", *seq}});
    }
}

}  // namespace tovrick::link
