#include "link/host/session/controller_datagrams.hpp"

#include "base/trace.hpp"
#include "proto/cbor_reader.hpp"
#include "proto/datagram.hpp"

namespace tovrick::link {
namespace {

namespace cd = proto::controller_datagram;

constexpr std::uint8_t kStreams = 4;

FrameStreamHistory* history_of(FeedbackTargets& t, std::uint8_t stream) {
    return stream < kStreams ? t.histories[stream].get() : nullptr;
}

MediaFeedback* feedback_of(FeedbackTargets& t) { return t.feedback ? t.feedback() : nullptr; }

proto::cbor::DecodeResult<void> read_confirmation(proto::cbor::Reader& reader) {
    auto count = reader.map();
    if (!count) return std::unexpected(count.error());
    const auto entry = [&]() -> proto::cbor::DecodeResult<void> {
        if (auto key = reader.integral<std::uint64_t>(); !key) return std::unexpected(key.error());
        return reader.skip();
    };
    if (*count) {
        for (std::uint64_t i = 0; i < **count; ++i)
            if (auto read = entry(); !read) return read;
        return {};
    }
    std::optional<std::uint64_t> indefinite;
    while (true) {
        auto more = reader.has_next(indefinite);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto read = entry(); !read) return read;
    }
}

}  // namespace

void handle_control_datagram(const ControlDatagram& datagram, proto::Opener& opener, FeedbackTargets& t,
                             SteadyTime now) {
    const auto body = proto::receive_controller_datagram(datagram.datagram, opener);
    if (!body) return;
    std::visit(
        [&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, cd::Ping>) {
                (void)t.input_clock->check(d.t, now);  // pings keep the baseline fresh
                t.liveness->mark_heard(now);
                if (t.pong) t.pong(d.t);
            } else if constexpr (std::is_same_v<D, cd::Ack>) {
                t.liveness->mark_heard(now);
                if (d.stream >= kStreams) return;
                if (auto* feedback = feedback_of(t)) feedback->ack(d.stream, d.seq, d.arrived);
                if (auto* history = history_of(t, d.stream)) (void)history->release_through(d.seq);
            } else if constexpr (std::is_same_v<D, cd::Echo>) {
                if (t.echo) t.echo(datagram.direct ? PathKind::direct : PathKind::relay, d.t);
                t.liveness->mark_heard(now);
            } else if constexpr (std::is_same_v<D, cd::Lost>) {
                t.liveness->mark_heard(now);
                if (d.stream >= kStreams) return;
                auto* feedback = feedback_of(t);
                if (!feedback || !feedback->lost(d.stream, d.decoded)) return;
                auto* history = history_of(t, d.stream);
                if (!history) return;
                const std::size_t abandoned = history->abandon_frames_after(d.decoded);
                trace::debug("tovrick_link::host", "the controller lost a frame, recovering",
                             {{"stream", d.stream}, {"decoded", d.decoded}, {"abandoned", abandoned}});
            } else {
                static_assert(std::is_same_v<D, cd::Report>);
                t.liveness->mark_heard(now);
                if (d.stream >= kStreams) return;
                if (auto* feedback = feedback_of(t)) feedback->report(d.stream, d.report.frames, d.report.stalled);
            }
        },
        *body);
}

void handle_mic_datagram(std::span<const std::uint8_t> datagram, proto::Opener& audio, MicTargets& targets,
                         SteadyTime now) {
    if (datagram.size() < proto::kDatagramHeaderSize) return;
    const auto payload = audio.open_sealed(datagram.subspan(proto::kDatagramHeaderSize));
    if (!payload) return;
    targets.liveness->mark_heard(now);
    std::deque<Bytes> packets;
    (void)parse_audio_bundle(targets.received, *payload, packets);
    MicSink* sink = targets.sink ? targets.sink() : nullptr;
    if (!sink) return;
    for (const auto& packet : packets) sink->deliver(packet);
}

Result<void> check_handshake_confirmation(std::span<const std::uint8_t> body) {
    proto::cbor::Reader reader(body);
    if (auto read = read_confirmation(reader); !read)
        return std::unexpected(
            Error::wrap("the controller's first frame isn't a handshake confirmation", Error{read.error().text()}));
    return {};
}

}  // namespace tovrick::link
