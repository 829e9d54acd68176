// A whole desktop session on a real X server through a real relay: a controller made of
// the link library reaches the host's session driver, is greeted with the displays, gets
// video that ffmpeg decodes to the X screen, asks for a smaller picture and gets it, and
// is sent `Bye` when the local user ends the session.
#include <gtest/gtest.h>

#include "link/merge/path_merge.hpp"
// After the merge it uses.
#include "../../../link/e2e/pairing_controller.hpp"
#include "../capture/xvfb_server.hpp"
#include "../encoder/ffmpeg_tools.hpp"
#include "host/capture/capture_clock.hpp"
#include "host/capture/x11_display_source.hpp"
#include "host/session/host_session_driver.hpp"
#include "host/session/unavailable_devices.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/host/session/link_session_runner.hpp"
#include "link/media/media_header.hpp"
#include "link/session/receive_filter.hpp"

// Last: Xlib's macros would rename our types.
#include "../pipeline/halves_painter.hpp"

namespace tovrick::host {
namespace {

using namespace link::e2e;
namespace hm = proto::host_msg;

class KnownController final : public link::HostHooks {
public:
    link::Key32 identity() override { return link::test::host_static; }
    std::optional<link::PairingAttempt> begin_pairing() override { return std::nullopt; }
    bool complete_pairing(link::PairingAttempt, std::span<const std::uint8_t, 32>, std::string_view) override {
        return false;
    }
    bool is_paired(std::span<const std::uint8_t, 32>) override { return true; }
    bool terminals_allowed() override { return false; }
    bool window_capture_supported() override { return false; }
};

class NoDevices final : public link::HostDevices {
public:
    void add_display_session(std::uint64_t) override {}
    std::size_t unplug_gamepads_of(std::uint64_t, const link::ControllerKey&) override { return 0; }
    void unplug_mic_of(std::uint64_t) override {}
};

struct Lines final : link::SessionAuditLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    void append(std::string_view line) override {
        const std::lock_guard lock(mutex);
        lines.emplace_back(line);
    }
    std::size_t size() {
        const std::lock_guard lock(mutex);
        return lines.size();
    }
};

// The host's parts around the driver; what the driver borrows outlives it.
struct HostSide {
    explicit HostSide(const std::string& display, const boost::asio::any_io_executor& executor)
        : displays(std::make_shared<X11Displays>(display)),
          captures(std::make_shared<SteadyCaptureClock>(), displays),
          clock(executor) {
        DriverServices s;
        s.start = StartServices{&devices, &devices, &devices, &devices, &devices, &probes, system_hardware_encoders(),
                                &os};
        s.pipelines = &pipelines;
        s.captures = &captures;
        s.displays = displays;
        s.virtual_displays = &virtual_displays;
        s.window_input = &devices;
        s.clock = &clock;
        driver.emplace(std::move(s));
    }

    boost::asio::thread_pool probes{2};
    std::shared_ptr<X11Displays> displays;
    CaptureRegistry captures;
    link::SteadyClock clock;
    UnavailableDevices devices;
    UnavailableVirtualDisplays virtual_displays;
    EncoderThreads pipelines{probes};
    HostOsInfo os{"desk", "Debian GNU/Linux 12"};
    std::optional<HostSessionDriver> driver;
};

// The controller's sending side of its control lane: sealed frames, the lane kept open.
struct ControlSender {
    link::LaneStreamWriter writer;
    link::SecureSealer sealer;
    link::SteadyWriterClock clock;

    awaitable<void> send(const proto::Bytes& body) {
        auto sealed = sealer.seal_frame(frame_of(body));
        if (!sealed) throw std::runtime_error(sealed.error().text());
        auto written = co_await link::watch_session_writer(writer, std::move(*sealed), clock);
        if (!written) throw std::runtime_error(written.error().text());
    }
    awaitable<void> send(const proto::ControllerMsg& message) {
        proto::Bytes body;
        proto::encode_controller_msg(message, body);
        co_await send(body);
    }
};

struct Picture {
    int width = 0, height = 0;
    proto::Bytes payload;
};

// The controller's video: each packet is acknowledged, as a controller's decoder would,
// so that the host's send window keeps moving.
struct VideoReceiver {
    MergedLane lane;
    std::uint64_t session_id;
    std::shared_ptr<link::PathConnection> datagrams;
    link::SecureSealer sealer;

    awaitable<Picture> next_picture() {
        const auto packet = co_await lane.next_delivered();
        require(packet.size() > 12 && packet.size() > packet[3], "a video packet is too short");
        const proto::ControllerDatagram ack{
            proto::controller_datagram::Ack{link::media_seq(packet), link::media_capture_us(packet), 0}};
        auto datagram = proto::build_controller_datagram(session_id, ack, sealer);
        require(datagram.has_value(), "the acknowledgement didn't seal");
        (void)datagrams->send_datagram(std::make_shared<const proto::Bytes>(std::move(*datagram)));
        Picture p{packet[8] | packet[9] << 8, packet[10] | packet[11] << 8, {}};
        p.payload.assign(packet.begin() + packet[3], packet.end());
        co_return p;
    }
};

TEST(XvfbRelaySession, ADesktopControllerSeesTheScreenChangesItsSizeAndIsSentBye) {
    testing::XvfbServer xvfb("640x480x24");
    ASSERT_TRUE(xvfb.ready());
    const testing::HalvesPainter painter(xvfb.name(), 640, 480);
    ASSERT_TRUE(painter.ok());

    RelayWorld world(Transport::Quic);
    HostSide host(xvfb.name(), world.strand);
    KnownController hooks;
    NoDevices devices;
    Lines audit;
    link::HostSessionEnv env{&hooks,
                             &*host.driver,
                             &devices,
                             &audit,
                             [] { return std::string("unattended"); },
                             [] { return true; },
                             [] { return std::chrono::system_clock::now(); }};
    auto runner = std::make_shared<link::LinkSessionRunner>(env, link::LinkSessionOptions{});
    auto local = std::make_shared<link::LocalDisconnect>(std::nullopt);
    std::unique_ptr<RelayPeer> host_peer;
    std::optional<GreetedController> controller;
    proto::Bytes first_stream;
    std::optional<hm::Hello> hello;
    std::optional<hm::Bye> bye;
    int smaller_width = 0;

    world.run(
        [&]() -> awaitable<void> {
            proto::ServerRequest registration = proto::server_request::Register{std::nullopt, false, false};
            host_peer = co_await world.join(PeerRoleValue::host, std::move(registration));
            const auto registered = co_await host_peer->next<msg::Registered>();

            auto incoming_task = [&]() -> awaitable<void> {
                auto incoming = co_await host_peer->next<msg::Incoming>();
                const std::shared_ptr<link::ServerLink> host_link(&host_peer->link, [](link::ServerLink*) {});
                link::IncomingSession session{incoming.session_id, std::move(incoming.peer), incoming.observed,
                                              std::move(incoming.init), host_link, host_peer->table, nullptr, local,
                                              local->version(), registered.code};
                world.spawn(runner->run_host_session(std::move(session)));
            };
            world.spawn(incoming_task());
            HostProof proof{KnownHost{link::noise_crypto::x25519_public(link::test::host_static)}};
            auto intro = link::test::intro_bytes("Alice");
            auto connected = co_await connect_to_host(world, registered.code, std::move(proof), std::move(intro));
            controller.emplace(std::move(connected));
            auto& keys = *controller->keys;
            const std::uint64_t id = controller->session_id;

            VideoReceiver video{MergedLane(world, link::MergeLane{link::MergeLane::Kind::Video, 0},
                                           opener_of(std::move(keys.video[0].opener)), std::move(controller->set->video[0])),
                                id, std::make_shared<link::QuicPathConnection>(controller->peer->link.connection.quic()),
                                link::SecureSealer(std::make_shared<link::Sealer>(std::move(keys.control_datagram.sealer)))};
            ControlSender sender{link::LaneStreamWriter(std::move(controller->control_out)),
                                 link::SecureSealer(std::make_shared<link::Sealer>(std::move(keys.control.sealer))),
                                 {}};
            MergedLane& control = *controller->control;
            hello = std::get<hm::Hello>(controller->first);

            Picture first = co_await video.next_picture();
            require(first.width == 640 && first.height == 480, "the first picture isn't the screen's size");
            first_stream = first.payload;

            proto::QualitySettings smaller{.fps = 30, .bitrate_kbps = 4000, .codec = proto::Codec(proto::CodecValue::H264)};
            smaller.max_short = 240;
            const proto::ControllerMsg change{proto::controller_msg::Settings{smaller}};  // named for g++ 12
            co_await sender.send(change);
            while (smaller.max_short != 0) {
                const Picture p = co_await video.next_picture();
                if (p.height == 240) {
                    smaller_width = p.width;
                    smaller.max_short = 0;
                }
            }

            local->modify([](std::optional<link::HostCommand>& c) {
                c = link::HostCommand::KickAll;
                return true;
            });
            bye = co_await next_host_msg<hm::Bye>(control);
            const bool written = co_await wait_until([&] { return audit.size() > 0; }, kNoHang);
            require(written, "no audit line");
        },
        60s);

    ASSERT_TRUE(hello.has_value());
    ASSERT_EQ(hello->hello.displays.size(), 1u);
    EXPECT_EQ(hello->hello.displays[0].width, 640);
    EXPECT_EQ(hello->hello.shown, (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(smaller_width, 320);
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(bye->reason, proto::ByeReason(proto::ByeReasonValue::Kicked));
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_TRUE(audit.lines[0].ends_with(R"("outcome":"ok"})"
                                         "\n"))
        << audit.lines[0];

    const testing::H264File file("xvfb_relay_session_test");
    file.write(first_stream);
    const std::string rgb = file.first_picture_rgb();
    ASSERT_EQ(rgb.size(), 640u * 480 * 3);
    const auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(rgb[(y * 640 + x) * 3 + c]); };
    for (const int y : {20, 240, 460}) {
        EXPECT_GT(at(160, y, 0), 220) << y;  // red
        EXPECT_GT(at(480, y, 2), 220) << y;  // blue
    }
}

}  // namespace
}  // namespace tovrick::host
