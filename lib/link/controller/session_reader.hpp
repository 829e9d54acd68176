#pragma once

// The receive side of one controller session: every host message becomes a console
// event, video, audio and cursor packets go to the console behind the session's
// channel, probes are echoed, pongs measured, and the statistics counted. It runs
// inside the session task and returns only with the problem that ends the session.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "link/console/console_senders.hpp"
#include "link/console/local_clipboard.hpp"
#include "link/controller/cursor_cache.hpp"
#include "link/controller/session_handle.hpp"
#include "link/controller/session_stats.hpp"
#include "link/controller/stream_receivers.hpp"
#include "link/controller/terminal_text.hpp"
#include "link/direct/direct_host.hpp"
#include "link/lanes/lane_table.hpp"
#include "link/media/audio_bundle.hpp"
#include "link/paths/control_datagram.hpp"

namespace tovrick::link {

inline constexpr std::size_t kFramesInFlight = 128;
inline constexpr std::size_t kControlDatagramLimit = 1000;

// What the reader works with; shared records are also held by the writer and the engine.
struct ReaderContext {
    std::uint32_t sid = 0;
    SessionConsole console{ConsoleSink(nullptr), 0};
    SessionHandle handle;
    std::shared_ptr<SharedStats> stats;
    std::shared_ptr<LocalClipboard> clipboard;  // normal mode only
    std::shared_ptr<SessionPaths> paths;
    std::shared_ptr<DatagramSealing> sealing;
    std::shared_ptr<proto::Opener> control_key;
    std::shared_ptr<proto::Opener> audio_key;
    std::shared_ptr<DirectOffers> direct_offers;  // none: the session has no direct path
    std::shared_ptr<Clock> clock;
    MicrosClock micros;
};

// The reader's sources: the control and bulk lanes' merges, the two datagram channels
// and the video receivers' channel with the number of receivers.
struct ReaderSources {
    std::shared_ptr<PathMerge> control;
    std::shared_ptr<PathMerge> bulk;
    std::shared_ptr<ChannelReceiver<ControlDatagram>> control_datagrams;
    std::shared_ptr<ChannelReceiver<Datagram>> audio_datagrams;
    std::shared_ptr<FromHostChannel> from_host;
    std::size_t receivers = 0;
};

// The handling of each item, apart from where the items come from.
class SessionReader {
public:
    explicit SessionReader(ReaderContext context) : c_(std::move(context)) {}

    // Each returns the problem that ends the session, or none to go on.
    std::optional<Problem> handle_message(proto::HostMsg message);
    std::optional<Problem> handle_from_host(FromHost item);
    void handle_control_datagram(const ControlDatagram& datagram);
    std::optional<Problem> handle_audio_datagram(std::span<const std::uint8_t> datagram);

    const ReaderContext& context() const noexcept { return c_; }

private:
    std::optional<Problem> event(SessionEvent e);
    std::optional<Problem> packet(Bytes p);
    std::optional<Problem> video(from_host::Video v);
    std::optional<Problem> terminal(proto::TermEvent e);
    std::optional<Problem> files(proto::FileMsg message);
    std::optional<Problem> clipboard(std::string text);
    void pong(std::uint64_t t);
    void heard();
    bool clipboard_enabled() const;

    ReaderContext c_;
    TerminalDecoders terminals_;
    CursorCache cursor_;
    AudioReceiveState audio_;
    bool media_path_announced_ = false;
};

// Runs the reader over its sources until the session ends; the ending problem.
boost::asio::awaitable<Problem> run_session_reader(ReaderContext context, ReaderSources sources);

}  // namespace tovrick::link
