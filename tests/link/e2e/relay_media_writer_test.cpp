// The host's media writer through a real relay: the controller's own merge opens each
// video frame from its frame stream, and its audio datagram opens to the bundle.
#include <gtest/gtest.h>

#include "link/glue/quic_path_connection.hpp"
#include "link/glue/relay_lane_connection.hpp"
#include "link/host/session/media_writer.hpp"
#include "link/media/audio_bundle.hpp"
#include "link/merge/path_merge.hpp"
#include "relay_session_rig.hpp"

namespace tovrick::link::e2e {
namespace {

std::shared_ptr<PathConnection> server_path(const ServerLink& link) {
    if (link.relay()) return std::make_shared<RelayPathConnection>(link.connection.relay());
    return std::make_shared<QuicPathConnection>(link.connection.quic());
}

using WriterResult = std::shared_ptr<std::optional<Result<void>>>;

awaitable<void> run_writer(MediaWriterInputs inputs, WriterResult out) {
    auto ended = co_await run_media_writer(std::move(inputs));
    out->emplace(std::move(ended));
}

class RelayMediaWriter : public ::testing::TestWithParam<Transport> {};

TEST_P(RelayMediaWriter, FramesAndAudioReachTheControllerSealedAndTheWriterEndsWithItsInputs) {
    RelayWorld world(GetParam());
    world.run([&]() -> awaitable<void> {
        auto s = co_await open_session(world, std::nullopt, true);
        End& host = s.host;
        End& controller = s.controller;
        MergedLane video(world, MergeLane{MergeLane::Kind::Video, 2}, opener_of(std::move(controller.keys->video[2].opener)),
                         std::move(controller.set->video[2]));

        auto [frames, frame_receiver] = make_frame_channel(world.strand, kVideoFramePlaces);
        auto [audio, audio_receiver] = make_frame_channel(world.strand, kAudioPacketPlaces);
        auto history = std::make_shared<FrameStreamHistory>();
        MediaWriterInputs in;
        in.session_id = host.id;
        in.video[2] = VideoStreamOutput{std::move(frame_receiver), sealer_of(std::move(host.keys->video[2].sealer)), history};
        in.audio = std::move(audio_receiver);
        in.audio_sealer = std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(host.keys->audio.sealer)));
        in.relay = host.peer->lanes;
        in.paths = std::make_shared<SessionPaths>(server_path(host.peer->link));
        in.clock = world.lane_clock;
        auto result = std::make_shared<std::optional<Result<void>>>();
        world.spawn(run_writer(std::move(in), result));

        for (std::uint32_t seq = 1; seq <= 3; ++seq) {
            const auto packet = video_packet(seq, seq == 1);
            EXPECT_EQ(frames.try_send(std::make_shared<const Bytes>(frame_of(packet))), FrameOffer::queued);
            const auto delivered = co_await video.next_delivered();
            EXPECT_EQ(delivered, packet);
        }
        EXPECT_EQ(history->size(), 3u);

        MediaHeader header;
        header.kind = kMediaAudio;
        header.seq = 1;
        const auto packet = build_length_frame(header.encode(), Bytes(120, 5));
        EXPECT_EQ(audio.try_send(std::make_shared<const Bytes>(packet)), FrameOffer::queued);
        auto datagram = co_await controller.set->audio_datagrams.receive();
        if (!datagram) throw std::runtime_error("no audio datagram");
        EXPECT_EQ(get_le(datagram->data(), 8), host.id);
        EXPECT_EQ(datagram->at(8), 0);
        auto plain = open_sealed(controller.keys->audio.opener, std::span(*datagram).subspan(9));
        if (!plain) throw std::runtime_error("the audio datagram doesn't open");
        AudioReceiveState state;
        std::deque<Bytes> out;
        parse_audio_bundle(state, *plain, out);
        EXPECT_EQ(out, std::deque<Bytes>{Bytes(packet.begin() + 4, packet.end())});

        { auto gone = std::move(frames); }
        { auto gone = std::move(audio); }
        const bool ended = co_await wait_until([&] { return result->has_value(); }, kNoHang);
        EXPECT_TRUE(ended);
        if (ended) {
            EXPECT_TRUE(result->value().has_value());
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Transports, RelayMediaWriter, ::testing::Values(Transport::WebSocket, Transport::Quic),
                         [](const auto& info) { return info.param == Transport::Quic ? "quic" : "wss"; });

}  // namespace
}  // namespace tovrick::link::e2e
