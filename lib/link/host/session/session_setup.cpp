#include "link/host/session/session_setup.hpp"


#include "link/glue/lane_stream_writer.hpp"
#include "link/glue/paths_frame_mirror.hpp"
#include "link/glue/secure_opener.hpp"
#include "link/glue/secure_sealer.hpp"
#include "link/host/session/host_send.hpp"
#include "link/host/session/media_moved.hpp"
#include "link/host/session/path_state.hpp"
#include "link/paths/control_datagram.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> keep_result(asio::awaitable<Result<void>> task, std::shared_ptr<std::optional<Result<void>>> out) {
    auto result = co_await std::move(task);
    *out = std::move(result);
}

std::unique_ptr<SecureSealer> sealer_of(Sealer& sealer) {
    return std::make_unique<SecureSealer>(std::make_shared<Sealer>(std::move(sealer)));
}
std::unique_ptr<SecureOpener> opener_of(Opener& opener) {
    return std::make_unique<SecureOpener>(std::make_shared<Opener>(std::move(opener)));
}

class SessionBuilder {
public:
    SessionBuilder(AdmittedSession& session, std::shared_ptr<Clock> clock, const SessionSetup& setup,
                   const asio::any_io_executor& executor)
        : s_(session), link_(session.link), keys_(session.keys), clock_(std::move(clock)), setup_(setup), ex_(executor) {}

    Result<void> build(OpenedLanes lanes, std::shared_ptr<LaneConnection> relay) {
        link_.tasks = std::make_unique<SessionTasks>(ex_);
        auto paths = merges(std::move(lanes.controller_control));
        if (!paths) return paths;
        const auto queue = std::make_shared<SessionQueue>(ex_);
        link_.queue.emplace(queue);
        link_.paths = std::make_shared<SessionPaths>(setup_.server);
        link_.relay = relay;
        start_media_writer(queue, std::move(lanes), std::move(relay));
        link_.commands = std::make_shared<SessionCommands>(ex_, kSessionCommandPlaces);
        link_.outlets = std::make_shared<ReceiveOutlets>();
        link_.liveness = std::make_shared<ControllerLiveness>(clock_->now());
        link_.input_clock = std::make_shared<SharedInputClock>(clock_->now());
        link_.confirmed = std::make_shared<HandshakeConfirmed>(ex_);
        link_.direct_start = std::make_shared<SessionStart>(ex_);
        link_.direct_notices = std::make_shared<DirectPathNotices>(ex_, kDirectNoticePlaces);
        sealing_ = std::make_shared<DatagramSealing>(s_.session_id, sealer_of(keys_.control_datagram.sealer));
        start_direct_path();
        if (s_.intro.mode != proto::SessionMode::ViewOnly && setup_.file_service) {
            link_.file_sink = std::make_shared<FileSink>(*link_.queue);
            link_.files = setup_.file_service(link_.file_sink);
        }
        if (setup_.file_manager) link_.fs = setup_.file_manager();
        start_receive_loop();
        return {};
    }

private:
    Result<void> merges(std::optional<LaneStream> controller_control) {
        auto control = new_path_state(ex_, clock_, MergeLane{MergeLane::Kind::Control}, opener_of(keys_.control.opener),
                                      std::move(s_.lanes.control), std::move(controller_control), link_.tasks->feeds);
        if (!control) return std::unexpected(std::move(control.error()));
        auto bulk = new_path_state(ex_, clock_, MergeLane{MergeLane::Kind::Bulk}, opener_of(keys_.bulk.opener),
                                   std::move(s_.lanes.bulk), std::nullopt, link_.tasks->feeds);
        if (!bulk) return std::unexpected(std::move(bulk.error()));
        link_.control_path = std::move(*control);
        link_.bulk_path = std::move(*bulk);
        return {};
    }

    void start_media_writer(const std::shared_ptr<SessionQueue>& queue, OpenedLanes lanes,
                            std::shared_ptr<LaneConnection> relay) {
        const auto& writer_clock = clock_;
        MediaWriterInputs in;
        in.session_id = s_.session_id;
        in.control = SessionWriterState{queue,
                                        FrameClass::Control,
                                        std::make_unique<LaneStreamWriter>(std::move(lanes.control)),
                                        sealer_of(keys_.control.sealer),
                                        std::make_shared<PathsFrameMirror>(link_.paths),
                                        writer_clock};
        in.bulk = SessionWriterState{queue,
                                     FrameClass::Bulk,
                                     std::make_unique<LaneStreamWriter>(std::move(lanes.bulk)),
                                     sealer_of(keys_.bulk.sealer),
                                     nullptr,
                                     writer_clock};
        for (std::size_t i = 0; i < video_stream_count; ++i) {
            auto [frames, receiver] = make_frame_channel(ex_, setup_.video_frame_places);
            link_.video_frames[i].emplace(std::move(frames));
            link_.histories[i] = std::make_shared<FrameStreamHistory>();
            in.video[i] = VideoStreamOutput{std::move(receiver),
                                            sealer_of(keys_.video[i].sealer),
                                            link_.histories[i]};
        }
        auto [audio, audio_receiver] = make_frame_channel(ex_, setup_.audio_packet_places);
        link_.audio_packets.emplace(std::move(audio));
        in.audio.emplace(std::move(audio_receiver));
        in.audio_sealer = sealer_of(keys_.audio.sealer);
        in.relay = std::move(relay);
        in.paths = link_.paths;
        in.clock = clock_;
        auto writer = run_media_writer(std::move(in));
        link_.tasks->media_writer.emplace(spawn_session_task(ex_, std::move(writer)));
    }

    void start_direct_path() {
        if (!setup_.hub) return;
        answers_ = std::make_shared<DirectOffers>(ex_);
        echoes_ = std::make_shared<ProbeEchoes>(ex_);
        DirectHostInputs in{
            .session_id = s_.session_id,
            .addresses = setup_.addresses,
            .peer_is_local = setup_.peer_is_local,
            .hub = setup_.hub,
            .send = [queue = *link_.queue](const proto::HostMsg& message) -> Result<void> {
                auto queued = send_host_msg(queue, message);
                if (!queued) return std::unexpected(to_error(queued.error()));
                return {};
            },
            .media_lost = notify_direct_lost(link_.direct_notices),
            .media_moved = [outlets = link_.outlets, commands = std::weak_ptr(link_.commands)](bool changed) {
                media_moved(*outlets, commands, changed);
            },
            .paths = link_.paths,
            .sealing = sealing_,
            .lanes = s_.lanes.senders(),
            .answers = answers_,
            .echoes = echoes_,
            .start = link_.direct_start,
            .clock = clock_,
        };
        auto task = run_direct_host(std::move(in));
        link_.tasks->direct.emplace(spawn_task(ex_, std::move(task)));
    }

    void start_receive_loop() {
        ReceiveContext c;
        c.session_id = s_.session_id;
        c.control = merged_controller_lane(link_.control_path);
        c.bulk = merged_controller_lane(link_.bulk_path);
        c.control_datagrams = std::make_shared<ChannelReceiver<ControlDatagram>>(std::move(s_.lanes.control_datagrams));
        c.mic_datagrams = std::make_shared<ChannelReceiver<Datagram>>(std::move(s_.lanes.audio_datagrams));
        c.control_key = opener_of(keys_.control_datagram.opener);
        c.audio_key = opener_of(keys_.audio.opener);
        c.commands = link_.commands;
        c.confirmed = link_.confirmed;
        c.input_clock = link_.input_clock;
        c.liveness = link_.liveness;
        c.direct = answers_;
        c.echoes = echoes_;
        c.pong = [sealing = sealing_, paths = link_.paths](std::uint64_t t) { send_path_datagram(*sealing, *paths, t); };
        c.histories = link_.histories;
        c.outlets = link_.outlets;
        c.files = link_.files;
        c.fs = link_.fs;
        c.queue = link_.queue;
        c.blocking = setup_.blocking ? setup_.blocking : ex_;
        c.clock = clock_;
        c.random = setup_.random;
        auto loop = run_controller_streams(std::move(c));
        link_.tasks->receive_loop.emplace(spawn_session_task(ex_, std::move(loop)));
    }

    AdmittedSession& s_;
    SessionLink& link_;
    SessionKeys& keys_;
    std::shared_ptr<Clock> clock_;
    const SessionSetup& setup_;
    asio::any_io_executor ex_;
    std::shared_ptr<DatagramSealing> sealing_;
    std::shared_ptr<DirectOffers> answers_;
    std::shared_ptr<ProbeEchoes> echoes_;
};

}  // namespace

SessionTask spawn_session_task(const asio::any_io_executor& executor, asio::awaitable<Result<void>> task) {
    auto result = std::make_shared<std::optional<Result<void>>>();
    auto body = keep_result(std::move(task), result);
    return SessionTask{spawn_task(executor, std::move(body)), std::move(result)};
}

SessionTasks::~SessionTasks() {
    if (media_writer) media_writer->handle.abort();
    if (direct) direct->abort();
    if (receive_loop) receive_loop->handle.abort();
}

Result<void> start_session_tasks(AdmittedSession& session, OpenedLanes lanes, std::shared_ptr<LaneConnection> relay,
                                 std::shared_ptr<Clock> clock, const SessionSetup& setup,
                                 const asio::any_io_executor& executor) {
    SessionBuilder builder(session, std::move(clock), setup, executor);
    return builder.build(std::move(lanes), std::move(relay));
}

}  // namespace tovrick::link
