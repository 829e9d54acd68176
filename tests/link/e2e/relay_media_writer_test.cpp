// The host engine's media writer through a real relay: the controller's own merge opens
// each video frame from its frame stream, and its audio datagram opens to the bundle.
#include <gtest/gtest.h>

#include "lent_session.hpp"
#include "link/media/audio_bundle.hpp"

namespace tovrick::link::e2e {
namespace {

class RelayMediaWriter : public ::testing::TestWithParam<Transport> {};

TEST_P(RelayMediaWriter, FramesAndAudioReachTheControllerSealedAndTheWriterEndsWithItsInputs) {
    RelayWorld world(GetParam());
    LendingDriver driver(desk_hello());
    HostEngineRig host(world, &driver);
    world.run([&]() -> awaitable<void> {
        auto [controller, session] = co_await lent_session(world, host, driver);
        SessionLink& link = session->link;
        MergedLane video(world, MergeLane{MergeLane::Kind::Video, 2},
                         opener_of(std::move(controller.keys->video[2].opener)), std::move(controller.set->video[2]));

        // The writer's inputs, as the host's pipelines and audio would hold them.
        std::optional<FrameSender> frames = std::exchange(link.video_frames[2], std::nullopt);
        std::optional<FrameSender> audio = std::exchange(link.audio_packets, std::nullopt);
        const auto history = link.histories[2];
        const auto writer_ended = link.tasks->media_writer->result;
        for (std::uint32_t seq = 1; seq <= 3; ++seq) {
            const auto packet = video_packet(seq, seq == 1);
            EXPECT_EQ(frames->try_send(std::make_shared<const Bytes>(frame_of(packet))), FrameOffer::queued);
            const auto delivered = co_await video.next_delivered();
            EXPECT_EQ(delivered, packet);
        }
        EXPECT_EQ(history->size(), 3u);

        MediaHeader header;
        header.kind = kMediaAudio;
        header.seq = 1;
        const auto packet = build_length_frame(header.encode(), Bytes(120, 5));
        EXPECT_EQ(audio->try_send(std::make_shared<const Bytes>(packet)), FrameOffer::queued);
        auto datagram = co_await controller.set->audio_datagrams.receive();
        if (!datagram) throw std::runtime_error("no audio datagram");
        EXPECT_EQ(get_le(datagram->data(), 8), controller.session_id);
        EXPECT_EQ(datagram->at(8), 0);
        auto plain = open_sealed(controller.keys->audio.opener, std::span(*datagram).subspan(9));
        if (!plain) throw std::runtime_error("the audio datagram doesn't open");
        AudioReceiveState state;
        std::deque<Bytes> out;
        parse_audio_bundle(state, *plain, out);
        EXPECT_EQ(out, std::deque<Bytes>{Bytes(packet.begin() + 4, packet.end())});

        // Every input closed: the frame and audio senders, then the session's lanes as the
        // controller leaves. The writer drains and ends by itself within the teardown's
        // second, or the session task aborts it and it never reports an end.
        frames.reset();
        audio.reset();
        for (auto& other : link.video_frames) other.reset();
        EXPECT_FALSE(writer_ended->has_value()) << "the session's queue is still open";
        controller.control_out->finish();
        const bool left = co_await wait_until([&] { return !host.audit.lines.empty(); }, kNoHang);
        require(left, "the session didn't end");
        EXPECT_TRUE(writer_ended->has_value());
        if (writer_ended->has_value()) {
            EXPECT_TRUE(writer_ended->value().has_value()) << writer_ended->value().error().text();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Transports, RelayMediaWriter, ::testing::Values(Transport::WebSocket, Transport::Quic),
                         [](const auto& info) { return info.param == Transport::Quic ? "quic" : "wss"; });

}  // namespace
}  // namespace tovrick::link::e2e
