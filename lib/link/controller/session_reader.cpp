#include "link/controller/session_reader.hpp"

#include <algorithm>
#include <cmath>

#include "base/trace.hpp"
#include "link/direct/direct_session_feed.hpp"
#include "link/media/le_bytes.hpp"
#include "link/media/media_header.hpp"

namespace tovrick::link {
namespace {

namespace hm = proto::host_msg;
constexpr std::string_view kTarget = "tovrick_link::controller";
constexpr std::size_t kMaxStreams = 4;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

Problem console_closed() { return Problem::failed("the console was closed"); }

// A state this version doesn't know is reported as `fallback`, not as a number.
template <class E>
E known_or(E state, typename E::known_type fallback) {
    return state.is_other() ? E(fallback) : state;
}

template <class T>
void drop_unknown(std::vector<T>& values) {
    std::erase_if(values, [](const T& v) { return v.is_other(); });
}

proto::U8List shown_or_current(proto::U8List shown, std::uint8_t current) {
    if (shown.empty()) shown.push_back(current);
    return shown;
}

proto::HostHello hello_event(proto::HostHello hello) {
    hello.shown = shown_or_current(std::move(hello.shown), hello.current_display);
    hello.max_streams = hello.max_streams == 0 ? 1 : std::min<std::uint8_t>(hello.max_streams, kMaxStreams);
    drop_unknown(hello.codecs);
    drop_unknown(hello.actions);
    hello.platform = known_or(hello.platform, proto::PlatformValue::linux_);
    return hello;
}

Problem bye_problem(std::uint32_t sid, proto::ByeReason reason) {
    if (reason == proto::ByeReasonValue::Kicked) return Problem::of(ProblemKind::Kicked);
    if (reason == proto::ByeReasonValue::CodeChanged) return Problem::of(ProblemKind::CodeChanged);
    trace::info(kTarget, "the host ended the session for a reason this version doesn't know",
                {{"sid", sid}, {"reason", reason.wire()}});
    return Problem::of(ProblemKind::HostEnded);
}

// The header of a video packet: at least 4 bytes, a header length of 24 up to the
// packet's length, kind 1.
bool video_header_ok(std::span<const std::uint8_t> p) {
    return p.size() >= 4 && p[3] >= kMediaHeaderLen && p[3] <= p.size() && p[0] == kMediaVideo;
}

}  // namespace

void SessionReader::heard() {
    const auto now = c_.clock->now();
    c_.stats->with([&](SessionStats& s) { s.last_heard = now; });
}

std::optional<Problem> SessionReader::event(SessionEvent e) {
    if (!c_.console.send_event(std::move(e))) return console_closed();
    return std::nullopt;
}

std::optional<Problem> SessionReader::packet(Bytes p) {
    if (!c_.console.send_packet(std::move(p))) return console_closed();
    return std::nullopt;
}

bool SessionReader::clipboard_enabled() const {
    return c_.handle.clipboard_sync && c_.handle.clipboard_sync->load();
}

std::optional<Problem> SessionReader::handle_message(proto::HostMsg message) {
    heard();
    return std::visit(
        Overloaded{
            [&](hm::Hello& m) { return event(hello_event(std::move(m.hello))); },
            [&](hm::Displays& m) {
                m.shown = shown_or_current(std::move(m.shown), m.current);
                return event(std::move(m));
            },
            [&](hm::Notice& m) -> std::optional<Problem> {
                if (!m.notice) {
                    trace::debug(kTarget, "skipping a notice from a newer host", {{"sid", c_.sid}});
                    return std::nullopt;
                }
                return event(std::move(*m.notice));
            },
            [&](hm::Encoder& m) { return event(std::move(m.info)); },
            [&](hm::Cursor& m) { return packet(cursor_.cursor(m)); },
            [&](hm::CursorImage& m) -> std::optional<Problem> {
                if (auto p = cursor_.image(m)) return packet(std::move(*p));
                return std::nullopt;
            },
            [&](hm::Clipboard& m) { return clipboard(std::move(m.text)); },
            [&](hm::Bye& m) -> std::optional<Problem> { return bye_problem(c_.sid, m.reason); },
            [&](hm::Direct&) -> std::optional<Problem> {
                if (c_.direct_offers && c_.paths) (void)feed_host_direct(message, *c_.direct_offers, *c_.paths);
                return std::nullopt;
            },
            [&](hm::Mic& m) {
                m.state = known_or(m.state, proto::MicStateValue::unsupported);
                return event(std::move(m));
            },
            [&](hm::Files& m) -> std::optional<Problem> {
                if (!m.file) return std::nullopt;
                return files(std::move(*m.file));
            },
            [&](hm::Privacy& m) {
                m.state = known_or(m.state, proto::PrivacyStateValue::unavailable);
                return event(std::move(m));
            },
            [&](hm::Gamepad& m) {
                m.state = known_or(m.state, proto::GamepadStateValue::unsupported);
                return event(std::move(m));
            },
            [&](hm::Rumble& m) -> std::optional<Problem> {
                if (m.pad < kMaxStreams) return event(m);
                trace::debug(kTarget, "ignoring rumble for an unknown pad", {{"sid", c_.sid}, {"pad", m.pad}});
                return std::nullopt;
            },
            [&](hm::Terminal& m) -> std::optional<Problem> {
                if (!m.event) return std::nullopt;
                return terminal(std::move(*m.event));
            },
            [&](hm::Extension& m) {
                m.state = known_or(m.state, proto::ExtensionStateValue::unavailable);
                return event(m);
            },
            [&](hm::Applications& m) {
                m.state = known_or(m.state, proto::ApplicationsStateValue::failed);
                return event(std::move(m));
            },
            [&](hm::MediaPath& m) -> std::optional<Problem> {
                trace::debug(kTarget, "host selected the media path", {{"sid", c_.sid}, {"direct", m.direct}});
                media_path_announced_ = true;
                if (c_.paths) c_.paths->set_media_path(m.direct);
                return std::nullopt;
            },
            [&](hm::Chat& m) { return event(std::move(m)); },
            [&](hm::Fs& m) -> std::optional<Problem> {
                if (!m.response) return std::nullopt;
                return std::visit([&](auto& r) { return event(std::move(r)); }, *m.response);
            },
        },
        message);
}

std::optional<Problem> SessionReader::clipboard(std::string text) {
    if (c_.handle.files) c_.handle.files->withdraw_peer_offer();
    if (!c_.clipboard) return event(hm::Clipboard{std::move(text)});
    if (clipboard_enabled()) c_.clipboard->offer_clipboard_text(std::move(text));
    return std::nullopt;
}

std::optional<Problem> SessionReader::files(proto::FileMsg message) {
    if (!c_.handle.files) return std::nullopt;
    auto offer = c_.handle.files->handle_file_msg(std::move(message));
    if (!offer) return std::nullopt;
    {
        const std::lock_guard lock(c_.handle.peer_offer->mutex);
        c_.handle.peer_offer->offer = PeerOffer{offer->clip, c_.handle.files};
    }
    const auto ready = [&] {
        if (offer->sink) (void)offer->sink->send(proto::file_msg::Ready{offer->clip});
    };
    if (!c_.clipboard) {
        auto sent = event(event::ClipboardFiles{offer->clip, offer->items});
        ready();
        return sent;
    }
    if (!clipboard_enabled()) {
        ready();
        return std::nullopt;
    }
    c_.clipboard->place_peer_files(offer->clip, std::move(offer->items));
    return std::nullopt;
}

std::optional<Problem> SessionReader::terminal(proto::TermEvent e) {
    namespace te = proto::term_event;
    return std::visit(Overloaded{
                          [&](te::Opened& o) {
                              terminals_.forget(o.id);
                              return event(o);
                          },
                          [&](te::Output& o) -> std::optional<Problem> {
                              auto text = terminals_.decode_terminal_output(o.id, o.data);
                              if (!text) return std::nullopt;
                              return event(event::TerminalOutput{o.id, std::move(text->text), text->bytes});
                          },
                          [&](te::Exited& x) -> std::optional<Problem> {
                              if (auto left = terminals_.take_terminal_decoder(x.id)) {
                                  auto sent = event(event::TerminalOutput{x.id, std::move(left->text), left->bytes});
                                  if (sent) return sent;
                              }
                              return event(x);
                          },
                          [&](te::Failed& f) {
                              f.error = known_or(f.error, proto::TermErrorValue::unavailable);
                              return event(std::move(f));
                          },
                      },
                      e);
}

std::optional<Problem> SessionReader::handle_from_host(FromHost item) {
    return std::visit(
        Overloaded{
            [&](from_host::Video& v) { return video(std::move(v)); },
            [&](from_host::FrameDone& d) -> std::optional<Problem> {
                const auto now = c_.clock->now();
                c_.stats->with([&](SessionStats& s) {
                    ++s.completed_frames;
                    s.last_heard = now;
                });
                record_frame_ack(*c_.handle.acks, d.stream, d.seq, d.stamp);
                return std::nullopt;
            },
            [&](from_host::FrameLost& l) -> std::optional<Problem> {
                if (c_.sealing && c_.paths) {
                    send_control_datagram(*c_.sealing, *c_.paths,
                                          proto::ControllerDatagram{proto::controller_datagram::Lost{l.decoded, l.stream}});
                }
                return std::nullopt;
            },
            [&](from_host::NeedKeyframe& k) -> std::optional<Problem> {
                auto pushed =
                    push_command(*c_.handle.commands, proto::controller_msg::RequestKeyframe{k.after, k.stream});
                if (!pushed) return std::move(pushed.error());
                return std::nullopt;
            },
            [&](from_host::ReceiverDone&) -> std::optional<Problem> { return std::nullopt; },
            [&](from_host::Failed& f) -> std::optional<Problem> { return to_controller_error(f.error); },
        },
        item);
}

std::optional<Problem> SessionReader::video(from_host::Video v) {
    const auto& p = v.packet;
    if (!video_header_ok(p)) return Problem::failed("bad video packet header");
    const std::uint32_t seq = media_seq(p);
    const auto width = static_cast<std::uint16_t>(get_le(p.data() + 8, 2));
    const auto height = static_cast<std::uint16_t>(get_le(p.data() + 10, 2));
    const std::uint8_t stream = p.size() > 12 ? p[12] : 0;
    if (stream != v.stream) {
        return Problem::failed("a video packet of stream " + std::to_string(stream) + " came on stream " +
                               std::to_string(v.stream));
    }
    const auto now = c_.clock->now();
    c_.stats->with([&](SessionStats& s) {
        s.last_heard = now;
        if (stream < s.video_packets.size()) ++s.video_packets[stream];
        s.media_bytes += p.size();
        ++s.video_packet_count;
        if (stream == 0) {
            s.width = width;
            s.height = height;
        }
    });
    if (!media_path_announced_ && c_.paths) c_.paths->set_media_path(v.direct);
    if (stream < kVideoStreams) {
        const std::lock_guard lock(c_.handle.received->mutex);
        auto& ring = c_.handle.received->streams[stream];
        if (ring.unacked.size() >= kFramesInFlight) ring.unacked.pop_front();
        ring.unacked.emplace_back(seq, v.stamp);
        ring.last = seq;
    }
    return packet(std::move(v.packet));
}

void SessionReader::handle_control_datagram(const ControlDatagram& datagram) {
    const auto& d = datagram.datagram;
    if (d.size() < proto::kDatagramHeaderSize || d[8] != proto::kControlDatagramKind || d.size() > kControlDatagramLimit)
        return;
    const auto body = proto::receive_host_datagram(d, *c_.control_key);
    if (!body) return;
    if (const auto* p = std::get_if<proto::host_datagram::Pong>(&*body)) return pong(p->t);
    const auto& probe = std::get<proto::host_datagram::Probe>(*body);
    if (c_.sealing && c_.paths) send_probe_echo(probe.t, datagram.direct, *c_.sealing, *c_.paths);
}

void SessionReader::pong(std::uint64_t t) {
    const std::uint64_t now_us = c_.micros();
    const float sample = static_cast<float>(now_us > t ? now_us - t : 0) / 1000.0f;
    const auto now = c_.clock->now();
    c_.stats->with([&](SessionStats& s) {
        if (s.last_rtt_ms) {
            const float jitter = std::fabs(sample - *s.last_rtt_ms);
            s.jitter_ms = s.jitter_ms ? 0.75f * *s.jitter_ms + 0.25f * jitter : jitter;
        }
        s.rtt_ms = s.rtt_ms ? 0.7f * *s.rtt_ms + 0.3f * sample : sample;
        s.last_rtt_ms = sample;
        s.last_heard = now;
    });
}

std::optional<Problem> SessionReader::handle_audio_datagram(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < proto::kDatagramHeaderSize) return std::nullopt;
    const auto body = datagram.size() == proto::kDatagramHeaderSize
                          ? std::nullopt
                          : c_.audio_key->open_sealed(datagram.subspan(proto::kDatagramHeaderSize));
    if (!body) {
        trace::debug(kTarget, "dropped an audio datagram: the datagram failed authentication", {{"sid", c_.sid}});
        return std::nullopt;
    }
    std::deque<Bytes> queue;
    const std::size_t recovered = parse_audio_bundle(audio_, *body, queue);
    if (recovered > 0) {
        trace::debug(kTarget, "recovered audio packets that didn't arrive on their own",
                     {{"sid", c_.sid}, {"recovered", recovered}});
    }
    for (auto& p : queue) {
        const auto now = c_.clock->now();
        c_.stats->with([&](SessionStats& s) {
            s.last_heard = now;
            s.media_bytes += p.size();
        });
        if (auto end = packet(std::move(p))) return end;
    }
    return std::nullopt;
}

}  // namespace tovrick::link
