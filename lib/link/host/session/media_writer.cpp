#include "link/host/session/media_writer.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <optional>

#include "link/host/session/audio_writer.hpp"
#include "link/host/session/video_writer.hpp"

namespace tovrick::link {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Thrown out of a failed activity so that the group cancels the others at once; the
// error itself is kept apart, the first one in time winning.
struct ActivityFailed {};

asio::awaitable<void> activity(asio::awaitable<Result<void>> body, std::optional<Error>& first) {
    auto ended = co_await std::move(body);
    if (ended) co_return;
    if (!first) first = std::move(ended.error());
    throw ActivityFailed{};
}

asio::awaitable<Result<void>> pump_if_present(SessionWriterState state) {
    if (!state.queue) co_return Result<void>{};
    co_return co_await pump_session_queue(std::move(state));
}

asio::awaitable<Result<void>> video_if_present(std::uint8_t index, VideoStreamOutput& stream, const VideoLink& link) {
    if (!stream.frames) co_return Result<void>{};
    co_return co_await run_video_writer(index, stream, link);
}

asio::awaitable<Result<void>> audio_if_present(MediaWriterInputs& in, const AudioLink& link) {
    if (!in.audio || !in.audio_sealer) co_return Result<void>{};
    co_return co_await run_audio_writer(*in.audio, *in.audio_sealer, link);
}

}  // namespace

asio::awaitable<Result<void>> run_media_writer(MediaWriterInputs in) {
    const VideoLink video{in.session_id, *in.relay, *in.paths, *in.clock};
    const AudioLink audio{in.session_id, *in.paths, *in.clock};
    std::optional<Error> first;

    auto control = activity(pump_if_present(std::move(in.control)), first);
    auto bulk = activity(pump_if_present(std::move(in.bulk)), first);
    auto video0 = activity(video_if_present(0, in.video[0], video), first);
    auto video1 = activity(video_if_present(1, in.video[1], video), first);
    auto video2 = activity(video_if_present(2, in.video[2], video), first);
    auto video3 = activity(video_if_present(3, in.video[3], video), first);
    auto sound = activity(audio_if_present(in, audio), first);
    try {
        co_await (std::move(control) && std::move(bulk) && std::move(video0) && std::move(video1) &&
                  std::move(video2) && std::move(video3) && std::move(sound));
    } catch (const ActivityFailed&) {
    } catch (const asio::multiple_exceptions&) {
    }
    if (first) co_return std::unexpected(std::move(*first));
    co_return Result<void>{};
}

}  // namespace tovrick::link
