#pragma once

// A host on a real X server behind a real relay, reached by a controller made of the
// link library: the host's session driver with X11 displays and windows, and the
// controller's control lane, video lane of stream 0 and control sender.

#include <gtest/gtest.h>

#include "link/merge/path_merge.hpp"
// After the merge it uses.
#include "../../../link/e2e/pairing_controller.hpp"
#include "host/capture/capture_clock.hpp"
#include "host/capture/x11_display_source.hpp"
#include "host/capture/x11_window_backend.hpp"
#include "host/session/host_session_driver.hpp"
#include "host/session/unavailable_devices.hpp"
#include "link/glue/quic_path_connection.hpp"
#include "link/host/session/link_session_runner.hpp"
#include "link/media/media_header.hpp"
#include "link/session/receive_filter.hpp"

namespace tovrick::host::testing {

using namespace link::e2e;

class KnownController final : public link::HostHooks {
public:
    explicit KnownController(bool windows) : windows_(windows) {}
    link::Key32 identity() override { return link::test::host_static; }
    std::optional<link::PairingAttempt> begin_pairing() override { return std::nullopt; }
    bool complete_pairing(link::PairingAttempt, std::span<const std::uint8_t, 32>, std::string_view) override {
        return false;
    }
    bool is_paired(std::span<const std::uint8_t, 32>) override { return true; }
    bool terminals_allowed() override { return false; }
    bool window_capture_supported() override { return windows_; }

private:
    bool windows_;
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
    explicit HostSide(const std::string& display)
        : displays(std::make_shared<X11Displays>(display)),
          windows(std::make_shared<X11Windows>(display)),
          captures(std::make_shared<SteadyCaptureClock>(), displays, windows) {
        DriverServices s;
        s.start = StartServices{&devices, &devices, &devices, &devices, &devices, &probes, system_hardware_encoders(),
                                &os, {}};
        s.pipelines = &pipelines;
        s.captures = &captures;
        s.displays = displays;
        s.virtual_displays = &virtual_displays;
        s.windows = &windows->window_system();
        s.window_input = &devices;
        s.clock = &clock;
        driver.emplace(std::move(s));
    }

    boost::asio::thread_pool probes{2};
    std::shared_ptr<X11Displays> displays;
    std::shared_ptr<X11Windows> windows;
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
    link::SteadyClock clock;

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

// One controller's session with the host, once the handshake is done.
struct ControllerEnd {
    GreetedController greeted;  // first: the session stays registered until its lanes are gone
    VideoReceiver video;
    ControlSender sender;
    MergedLane& control() { return *greeted.control; }
};

// The relay, the host registered with it, and what a session of the host needs. The
// host's session runs unattended.
struct RelayHost {
    RelayHost(const std::string& display, bool windows)
        : host(display),
          hooks(windows),
          runner(std::make_shared<link::LinkSessionRunner>(env, link::LinkSessionOptions{})) {}
    // A session task that a failed test left running lets go of the host's pipelines and
    // captures before they go.
    ~RelayHost() {
        for (const auto& task : world.tasks) task.abort();
        (void)testing_support::run_io_until(
            world.ctx, [&] { return std::ranges::all_of(world.tasks, [](const link::TaskHandle& t) { return t.done(); }); },
            kNoHang);
    }
    RelayHost(const RelayHost&) = delete;
    RelayHost& operator=(const RelayHost&) = delete;

    // Registers the host, connects a controller called Alice in `mode` and completes the
    // handshake; the host's session task runs in the world. The controller's first message
    // is the host's `Hello`.
    awaitable<std::unique_ptr<ControllerEnd>> connect(proto::SessionMode mode) {
        proto::ServerRequest registration = proto::server_request::Register{std::nullopt, false, false};
        host_peer = co_await world.join(PeerRoleValue::host, std::move(registration));
        const auto registered = co_await host_peer->next<msg::Registered>();

        world.spawn(serve_incoming(registered.code));
        HostProof proof{KnownHost{link::noise_crypto::x25519_public(link::test::host_static)}};
        auto intro = link::test::intro_bytes("Alice", mode);
        GreetedController greeted = co_await connect_to_host(world, registered.code, std::move(proof), std::move(intro));
        auto& keys = *greeted.keys;
        const std::uint64_t id = greeted.session_id;
        VideoReceiver video{MergedLane(world, link::MergeLane{link::MergeLane::Kind::Video, 0},
                                       opener_of(std::move(keys.video[0].opener)), std::move(greeted.set->video[0])),
                            id, std::make_shared<link::QuicPathConnection>(greeted.peer->link.connection.quic()),
                            link::SecureSealer(std::make_shared<link::Sealer>(std::move(keys.control_datagram.sealer)))};
        ControlSender sender{link::LaneStreamWriter(std::move(greeted.control_out)),
                             link::SecureSealer(std::make_shared<link::Sealer>(std::move(keys.control.sealer))),
                             {}};
        co_return std::make_unique<ControllerEnd>(std::move(greeted), std::move(video), std::move(sender));
    }

    // Starts the host's session for the relay's next incoming controller.
    awaitable<void> serve_incoming(std::uint32_t code) {
        auto incoming = co_await host_peer->next<msg::Incoming>();
        const std::shared_ptr<link::ServerLink> host_link(&host_peer->link, [](link::ServerLink*) {});
        link::IncomingSession session{incoming.session_id, std::move(incoming.peer), incoming.observed,
                                      std::move(incoming.init), host_link, host_peer->table, nullptr, local,
                                      local->version(), code};
        world.spawn(runner->run_host_session(std::move(session)));
    }

    // The local user ends every session.
    void kick_all() {
        local->modify([](std::optional<link::HostCommand>& c) {
            c = link::HostCommand::KickAll;
            return true;
        });
    }

    RelayWorld world{Transport::Quic};
    HostSide host;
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
    std::shared_ptr<link::LinkSessionRunner> runner;
    std::shared_ptr<link::LocalDisconnect> local = std::make_shared<link::LocalDisconnect>(std::nullopt);
    std::unique_ptr<RelayPeer> host_peer;
};

}  // namespace tovrick::host::testing
