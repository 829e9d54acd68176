/*
 * Turns one display's captured frames into video packets on its own thread, until a stop, a closed
 * queue or an oversized frame ends it. Each pass applies changed settings, waits on the frame
 * slot, reports cursor and capture news, then paces itself, waits for the send window, takes a
 * frame, encodes it and hands the packet to the frame sender. Settings and frames are read under
 * their mutexes, while stop and keyframe requests are atomics in the shared control. When an
 * attempt consumes a keyframe request but yields no picture and the thread goes on, the request is
 * set again.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "base/trace.hpp"
#include "host/encoder/ltr_control_word.hpp"
#include "host/pipeline/output_size.hpp"
#include "host/pipeline/pipeline_control.hpp"
#include "host/pipeline/side_messages.hpp"
#include "host/pipeline/time_origin.hpp"
#include "link/media/media_packets.hpp"
#include "platform/thread_name/thread_name.hpp"
#include "platform/thread_priority/thread_priority.hpp"

namespace tovrick::host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "tovrick_host::pipeline";
constexpr std::uint8_t kRepeatBudget = 8;
constexpr auto kRepeatAfter = 200ms;
constexpr auto kShortestWait = 1ms;
constexpr auto kLongestWait = 40ms;
constexpr auto kRetry = 5ms;
constexpr auto kSoftwarePause = 500ms;
constexpr int kHardwareFailureLimit = 3;
constexpr std::size_t kPayloadLimit = 33'554'408;  // 32 MiB less the header
constexpr std::size_t kSmallRepeat = 512;

// Integer division, so 60 fps gives 16,666,666 ns. Rates 0 and 1 both give one second, which also
// keeps zero out of the divisor.
std::chrono::nanoseconds frame_interval(std::uint8_t fps) {
    if (fps < 2) return 1s;
    return std::chrono::nanoseconds(1'000'000'000 / fps);
}

std::string settings_text(const proto::QualitySettings& s) {
    return "fps=" + std::to_string(s.fps) + " bitrate_kbps=" + std::to_string(s.bitrate_kbps) +
           " max_short=" + std::to_string(s.max_short) + " adaptive=" + (s.adaptive ? "true" : "false") +
           " codec=" + std::to_string(s.codec.wire()) + " draw_cursor=" + (s.draw_cursor ? "true" : "false");
}

// What the current encoder was made for; another frame or setting needs a new one.
struct EncoderFit {
    // Compared as a whole by the defaulted operator==, so a change in one field is enough to
    // replace the encoder. The bitrate is left out on purpose of the comparison: it is set on the
    // running encoder instead.
    std::uint32_t src_width = 0;
    std::uint32_t src_height = 0;
    bool textures = false;
    std::uint64_t device = 0;
    std::uint8_t fps = 0;
    std::uint16_t max_short = 0;
    proto::Codec codec;
    bool operator==(const EncoderFit&) const = default;
};

// What one pass found in the frame slot.
struct SlotNews {
    // A snapshot taken under the slot's lock. The error can accompany either flag, and
    // report_capture lets a new frame win over it.
    bool new_frame = false;
    bool cursor_changed = false;
    std::optional<std::string> capture_error;
};

// The frame one pass encodes.
struct TakenFrame {
    FrameRef frame;
    bool repeat = false;
    // frame_time goes into the packet header and drives the pacing; take_time starts the repeat
    // deadline. For a repeat both are the moment of taking, so an old picture still gets a current
    // timestamp.
    CaptureInstant frame_time{};
    CaptureInstant take_time{};
};

// `next` returns to the loop in run(), also after a failure that can be retried; `end` finishes
// the thread.
enum class Pass : std::uint8_t { next, end };

class EncoderThread {
public:
    // s_ is filled first, and clock_ and frames_ are then taken out of it, so s_ has to stay
    // declared ahead of them.
    EncoderThread(PipelineStart start, std::shared_ptr<PipelineControl> control)
        : s_(std::move(start)),
          control_(std::move(control)),
          clock_(s_.captures->clock()),
          frames_(std::move(s_.frames)) {}

    void run() {
        platform::raise_current_thread_priority();
        // Settings come before the capture, because joining it needs their frame rate and cursor
        // mode.
        read_settings();
        join_capture();
        interval_ = frame_interval(settings_.fps);
        control_->flow->set_rate_limit(settings_.bitrate_kbps, settings_.adaptive);
        repeat_deadline_ = clock_.now();
        trace::info(kTarget, "encoding pipeline started",
                    {{"stream", s_.stream}, {"screen", s_.target.display}, {"settings", settings_text(settings_)}});
        while (pass() == Pass::next && !stopped()) {
        }
        trace::info(kTarget, "encoding pipeline stopped", {{"stream", s_.stream}, {"screen", s_.target.display}});
        // The encoder is closed and the last frame dropped before the capture is given back; the
        // frame sender goes last.
        close_encoder(slot_);
        last_frame_ = FrameRef{};
        capture_.release();
        frames_.reset();
    }

private:
    bool stopped() const { return control_->stop.load(); }
    link::FlowState& flow() { return *control_->flow; }

    void read_settings() {
        // The generation is loaded before the copy: a bump that lands after this load makes the
        // next pass apply the settings again, even if the copy already has them. Loading it
        // afterwards could miss a change.
        seen_generation_ = control_->settings_generation.load();
        const std::lock_guard lock(control_->mutex);
        settings_ = control_->settings;
    }

    // Sequence numbers, cursor progress and the kept frame belong to one capture's slot, so a new
    // capture starts them all from zero. A zero budget stops timed repeats until a frame is
    // encoded.
    void join_capture() {
        capture_ = s_.captures->spawn_capture_thread(s_.target, settings_.fps, settings_.draw_cursor);
        joined_draw_cursor_ = settings_.draw_cursor;
        seen_frame_seq_ = 0;
        seen_cursor_changes_ = 0;
        cursor_progress_ = StreamCursor{};
        last_frame_ = FrameRef{};
        repeat_budget_ = 0;
    }

    // Main loop step 1.
    void apply_settings() {
        read_settings();
        if (settings_.draw_cursor != joined_draw_cursor_) {
            trace::info(kTarget, "switching the capture",
                        {{"max_short", settings_.max_short}, {"draw", settings_.draw_cursor}});
            // The old handle is set aside and released only after the new capture has been joined.
            CaptureHandle old = std::move(capture_);
            join_capture();
            old.release();
        }
        s_.captures->set_capture_fps(capture_, settings_.fps);
        interval_ = frame_interval(settings_.fps);
        flow().set_rate_limit(settings_.bitrate_kbps, settings_.adaptive);
        if (slot_.encoder) slot_.encoder->set_bitrate_kbps(flow().rate_for_encoder());
        // On a still screen no new frame would bring the changed settings into use. The request
        // makes should_repeat() true, so the kept frame goes through pass(), which sees the
        // mismatch and builds a new encoder. After a capture switch there is no kept frame, so
        // this is skipped.
        if (last_frame_ && slot_.encoder && !fits(*last_frame_)) control_->keyframe_requested.store(true);
        trace::info(kTarget, "quality settings updated", {{"settings", settings_text(settings_)}});
    }

    // textures and device stay at false and 0 here, so a mismatch comes from the source size,
    // frame rate, size limit or codec.
    EncoderFit fit_for(const CapturedFrame& frame) const {
        return EncoderFit{frame.width, frame.height, false, 0, settings_.fps, settings_.max_short, settings_.codec};
    }
    bool fits(const CapturedFrame& frame) const { return fit_ && *fit_ == fit_for(frame); }

    // Main loop steps 2 and 3.
    SlotNews wait_for_news() {
        std::chrono::nanoseconds wait = kLongestWait;
        // While repeats are left, the wait ends near their deadline: 15 ms away waits 15 ms, 200
        // ms away is cut to 40 ms, and a deadline already past gives 1 ms. With no budget it is 40
        // ms.
        if (repeat_budget_ > 0)
            wait = std::clamp<std::chrono::nanoseconds>(repeat_deadline_ - clock_.now(), kShortestWait, kLongestWait);
        FrameSlot& slot = *capture_.slot();
        std::unique_lock lock(slot.mutex);
        // Called with the slot locked. The sequence of the chosen kind, with or without a drawn
        // cursor, must have passed the last one taken, and the frame must be present.
        const auto has_news = [&] {
            const bool frame = settings_.draw_cursor
                                   ? slot.state.cursor_frame_seq > seen_frame_seq_ && slot.state.cursor_frame
                                   : slot.state.frame_seq > seen_frame_seq_ && slot.state.frame;
            return SlotNews{frame, slot.state.cursor_changes > seen_cursor_changes_, slot.state.last_error};
        };
        const auto until = Clock::now() + wait;
        SlotNews news = has_news();
        // The condition is checked again after each wakeup, against one fixed end time, so wakeups
        // without news don't lengthen the wait. An error alone doesn't end it; it is returned when
        // the time is up.
        while (!news.new_frame && !news.cursor_changed && !stopped()) {
            const auto left = until - Clock::now();
            if (left <= 0ns) break;
            slot.wait_for_publication(lock, slot.condition, left);
            news = has_news();
        }
        return news;
    }

    // Main loop step 4; false when the send queue is closed.
    bool update_cursor(bool changed) {
        if (!changed && !cursor_progress_.pending) return true;
        const CursorSlotView view = read_cursor_fields(*capture_.slot());
        // Offers once without waiting, so a full queue doesn't hold up the video. The pending flag
        // brings a later pass back here even without a new cursor change.
        const CursorSender send = [this](const proto::HostMsg& m) {
            switch (offer_host_msg(s_.queue, proto::encode_host_frame(m))) {
                case SideSend::queued: return CursorSend::accepted;
                case SideSend::full: return CursorSend::full;
                case SideSend::closed: break;
            }
            return CursorSend::closed;
        };
        const CursorUpdate done = s_.cursor->update(s_.stream, cursor_progress_, view, send);
        // Taken from the view that was read, not from the earlier news, so changes published in
        // between aren't reported twice.
        seen_cursor_changes_ = view.cursor_changes;
        return done != CursorUpdate::closed;
    }

    SideSend send(const proto::HostMsg& message) { return send_host_msg(s_.queue, clock_, control_->stop, message); }

    // Capture failure and recovery notices; false when the thread must end.
    bool report_capture(const SlotNews& news) {
        if (news.new_frame) {
            // Recovery is announced only after a failure notice was queued, and each error text is
            // sent once until it changes or a frame arrives. failure_sent_ changes only when the
            // queue took the message.
            if (!failure_sent_) return true;
            const SideSend sent = send(proto::host_msg::Notice{proto::Notice(proto::notice::CaptureRecovered{})});
            if (sent == SideSend::queued) failure_sent_.reset();
            return sent != SideSend::closed;
        }
        if (!news.capture_error || news.capture_error == failure_sent_) return true;
        const SideSend sent =
            send(proto::host_msg::Notice{proto::Notice(proto::notice::CaptureFailed{*news.capture_error})});
        if (sent == SideSend::queued) failure_sent_ = news.capture_error;
        return sent != SideSend::closed;
    }

    bool should_repeat() {
        // A keyframe request or a pending recovery repeats at once, whatever the budget and
        // deadline say; other repeats need both.
        if (control_->keyframe_requested.load() || flow().recovery_pending()) return true;
        return repeat_budget_ > 0 && clock_.now() >= repeat_deadline_;
    }

    // Sleeps in short steps so that `stop` ends the sleep at once.
    void sleep_until(CaptureInstant wake) {
        for (CaptureInstant now = clock_.now(); now < wake && !stopped(); now = clock_.now())
            clock_.sleep_until(std::min(wake, now + kRetry));
    }

    // Waits for room in the send window; there is no sending past it. False on stop.
    bool wait_for_window(std::uint64_t need) {
        while (!flow().wait_for_window(need, control_->stop))
            if (stopped()) return false;
        return true;
    }

    TakenFrame take_frame(bool new_frame) {
        TakenFrame t;
        // Read only after the pacing and window waits, so a frame published during them replaces
        // the one that woke the pass.
        if (new_frame) {
            FrameSlot& slot = *capture_.slot();
            const std::lock_guard lock(slot.mutex);
            if (settings_.draw_cursor) {
                t.frame = slot.state.cursor_frame;
                seen_frame_seq_ = slot.state.cursor_frame_seq;
            } else {
                t.frame = slot.state.frame;
                seen_frame_seq_ = slot.state.frame_seq;
            }
        }
        const CaptureInstant now = clock_.now();
        if (t.frame) {
            t.frame_time = t.frame->capture_time;
        } else {
            // pass() comes here without a new frame only when last_frame_ is set. If the slot lost
            // its frame meanwhile, this may still be empty, which pass() checks.
            t.frame = last_frame_;
            t.repeat = true;
            t.frame_time = now;
        }
        t.take_time = now;
        return t;
    }

    void schedule(CaptureInstant frame_time) {
        // Lets the due time slip back by at most 1/64 of an interval per frame, so early frames
        // can't pull the schedule forward quickly. At 60 fps with 100 ms due, a frame at 99 ms
        // gives 99.74 + 16.67 = 116.41 ms, while a late one at 130 ms restarts from itself and
        // gives 146.67 ms.
        if (!next_due_) next_due_ = frame_time + interval_;
        else next_due_ = std::max(frame_time, *next_due_ - interval_ / 64) + interval_;
    }

    // Encoder creation; nothing when the pass must end, `end` when the thread must.
    std::optional<Pass> create_encoder(const CapturedFrame& frame) {
        const auto started = Clock::now();
        // The old encoder is closed before another is opened, so the two are never open together.
        close_encoder(slot_);
        const std::uint32_t kbps = flow().rate_for_encoder();
        const OutputSize out = encoder_output_size(frame.width, frame.height, settings_.max_short);

        std::unique_ptr<VideoEncoder> encoder;
        if (hardware_failures_ < kHardwareFailureLimit) encoder = open_hardware(out, kbps);
        if (!encoder) {
            auto software = s_.software(out.width, out.height, settings_.fps, kbps);
            if (!software) {
                trace::warn(kTarget, "can't create the encoder: " + software.error().text());
                // pass() has already cleared the request, so it is raised again for the next
                // attempt; the pause keeps a failing creation from spinning.
                control_->keyframe_requested.store(true);
                sleep_until(clock_.now() + kSoftwarePause);
                return Pass::next;
            }
            encoder = std::move(*software);
        }
        const proto::EncoderInfo& info = encoder->info();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        trace::info(kTarget, "encoder created",
                    {{"encoder", info.name}, {"hw", info.hardware}, {"gpu", encoder->takes_textures()},
                     {"codec", info.codec.wire()}, {"src_w", frame.width}, {"src_h", frame.height},
                     {"w", info.width}, {"h", info.height}, {"kbps", kbps}, {"took_ms", static_cast<std::int64_t>(took)}});
        proto::EncoderInfo described = info;
        described.stream = s_.stream;
        // The description is queued ahead of the first packet of this encoder. The encoder enters
        // the slot only after that, so a refused message leaves the slot empty and ends the
        // thread.
        if (send(proto::host_msg::Encoder{described}) != SideSend::queued) return Pass::end;
        slot_.encoder = std::move(encoder);
        // Frames of this system come in memory, so the texture path stays off.
        slot_.texture_path = false;
        fit_ = fit_for(frame);
        return std::nullopt;
    }

    std::unique_ptr<VideoEncoder> open_hardware(OutputSize out, std::uint32_t kbps) {
        const proto::Codec h264{proto::CodecValue::H264};
        std::vector<proto::Codec> candidates{settings_.codec};
        // H.264 is the fallback for other codecs and is tried even when the offered list lacks it;
        // other codecs must be listed. With nothing opened, the null result sends create_encoder
        // to software.
        if (settings_.codec != h264) candidates.push_back(h264);
        const auto offered = s_.hardware->available_codecs();
        for (const proto::Codec codec : candidates) {
            if (codec != h264 && std::find(offered.begin(), offered.end(), codec) == offered.end()) continue;
            auto opened = s_.hardware->open(HardwareEncoderRequest{codec, out.width, out.height, settings_.fps, kbps, {}});
            if (opened) return std::move(*opened);
            trace::warn(kTarget, "hardware encoder unavailable: " + opened.error().text(), {{"codec", codec.wire()}});
        }
        return nullptr;
    }

    Pass encode(const TakenFrame& taken, bool force_key) {
        VideoEncoder& encoder = *slot_.encoder;
        encoder.set_bitrate_kbps(flow().rate_for_encoder());
        const link::LtrControl control = flow().decide_ltr_control(encoder.ltr_slots());
        // A keyframe decision from the flow state overrides its mark and use requests, so no
        // control word is set then.
        if (control.keyframe) force_key = true;
        else if (control.mark || control.use) encoder.set_ltr_control(ltr_control_word(control));

        // A new frame or a forced key refills the budget to 8 and moves the deadline 200 ms on. A
        // plain repeat spends one and leaves the deadline in the past, so the following repeats
        // are spaced by the frame pacing instead.
        if (!taken.repeat || force_key) {
            repeat_deadline_ = taken.take_time + kRepeatAfter;
            repeat_budget_ = kRepeatBudget;
        } else if (repeat_budget_ > 0) {
            --repeat_budget_;
        }

        // A failed read-back becomes an encode error and takes the same recovery path. Rows are
        // tightly packed at four bytes a pixel, so a width of 1920 gives 7680 bytes.
        auto pixels = read_back_frame(*taken.frame);
        EncodeResult result = pixels ? encode_frame(slot_,
                                                    FrameInput{BgraImage{*pixels, taken.frame->width, taken.frame->height,
                                                                         std::size_t{taken.frame->width} * 4},
                                                               std::nullopt},
                                                    force_key)
                                     : EncodeResult(std::unexpected(pixels.error()));
        // Kept before the result is looked at, so a failed encode can be retried from this frame
        // even if the screen stays still.
        last_frame_ = taken.frame;
        if (!result) return encode_failed(result.error());
        // Success without a picture isn't an error, but a forced key that produced nothing must be
        // asked for again.
        if (!result->has_value()) {
            if (force_key) control_->keyframe_requested.store(true);
            return Pass::next;
        }
        return deliver(**result, taken, control);
    }

    Pass encode_failed(const Error& error) {
        const bool gpu = slot_.texture_path;
        trace::warn(kTarget, "encoding failed, recreating the encoder: " + error.text(), {{"gpu", gpu}});
        // Frames come in memory here, so no encoder takes the GPU path whose failures
        // would count apart.
        if (!gpu && slot_.encoder->info().hardware) ++hardware_failures_;
        close_encoder(slot_);
        fit_.reset();
        control_->keyframe_requested.store(true);
        return Pass::next;
    }

    // Main loop steps 16 to 20 for an encoded picture.
    Pass deliver(const EncodedFrame& encoded, const TakenFrame& taken, const link::LtrControl& control) {
        if (encoded.data.size() > kPayloadLimit) {
            send_host_notice(s_.queue, *control_, clock_,
                             proto::Notice(proto::notice::CaptureFailed{"encoded frame exceeds the video budget"}));
            return Pass::end;
        }
        const std::uint64_t size = encoded.data.size() + link::kMediaHeaderLen;
        if (!wait_for_window(size)) return Pass::end;
        // From here the flow state knows the frame and has given it a number, so send_packet must
        // take it back if the packet is not queued.
        const link::FrameRef ref = flow().ltr_feedback(size, encoded.key, control, encoded.ltr);
        if (encoded.key) control_->last_keyframe.store(ref.frame);
        // A small repeat ends the series early: 300 bytes on the third repeat drops the remaining
        // budget from 5 to 0.
        if (taken.repeat && !encoded.key && encoded.data.size() < kSmallRepeat) repeat_budget_ = 0;

        const proto::EncoderInfo& info = slot_.encoder->info();
        link::MediaHeader header;
        header.kind = link::kMediaVideo;
        header.flags = encoded.key ? link::kVideoKeyframe : 0;
        header.codec = static_cast<std::uint8_t>(info.codec.wire());
        header.seq = ref.frame;
        header.width = static_cast<std::uint16_t>(info.width);
        header.height = static_cast<std::uint16_t>(info.height);
        header.stream = s_.stream;
        header.capture_us = capture_micros(taken.frame_time);
        header.reference = link::header_reference(ref, encoded.key, link::ReferencePolicy::every_referencing_frame);
        auto packet = std::make_shared<const link::Bytes>(link::build_length_frame(header.encode(), encoded.data));
        return send_packet(std::move(packet), ref.frame);
    }

    Pass send_packet(link::SharedBytes packet, std::uint32_t frame) {
        for (;;) {
            switch (frames_->try_send(packet)) {
                case link::FrameOffer::queued: return Pass::next;
                case link::FrameOffer::closed: break;
                case link::FrameOffer::full:
                    // Retries every 5 ms while the queue is full. A stop or a closed queue leaves
                    // the switch and forgets the frame, so the flow state doesn't count one that
                    // was never queued.
                    if (!stopped()) {
                        clock_.sleep_for(kRetry);
                        continue;
                    }
                    break;
            }
            flow().forget_frame(frame);
            return Pass::end;
        }
    }

    Pass pass() {
        if (control_->settings_generation.load() != seen_generation_) apply_settings();
        const SlotNews news = wait_for_news();
        if (!update_cursor(news.cursor_changed)) return Pass::end;
        if (!report_capture(news)) return Pass::end;
        // Without a new frame the pass goes on only when a repeat is wanted and a frame was kept.
        if (!news.new_frame && (!should_repeat() || !last_frame_)) return Pass::next;

        // Wakes a quarter interval ahead of the due time, about 4.2 ms at 60 fps. A pending
        // recovery skips the pacing.
        if (next_due_ && !flow().recovery_pending()) sleep_until(*next_due_ - interval_ / 4);
        // Average bytes of one frame, since 1 kbit/s is 125 bytes/s: 8000 kbps at 60 fps gives
        // 16,666. It is only an estimate; deliver() waits again for the real size.
        const std::uint64_t one_frame = std::uint64_t{flow().rate_for_encoder()} * 125 / std::max<std::uint8_t>(settings_.fps, 1);
        if (!wait_for_window(one_frame)) return Pass::end;

        const TakenFrame taken = take_frame(news.new_frame);
        if (!taken.frame) return Pass::next;
        schedule(taken.frame_time);
        // Consumed only once there is a frame to encode; a request that arrives later stays for
        // the next pass.
        bool force_key = control_->keyframe_requested.exchange(false);
        if (!slot_.encoder || !fits(*taken.frame)) {
            if (const auto ended = create_encoder(*taken.frame)) return *ended;
            // A new encoder has no earlier picture to refer to, so its first frame must be a key.
            force_key = true;
        }
        return encode(taken, force_key);
    }

    PipelineStart s_;
    std::shared_ptr<PipelineControl> control_;
    CaptureClock& clock_;
    std::optional<link::FrameSender> frames_;

    proto::QualitySettings settings_;
    std::uint64_t seen_generation_ = 0;
    std::chrono::nanoseconds interval_{1s};
    CaptureHandle capture_;
    bool joined_draw_cursor_ = false;

    EncoderSlot slot_;
    std::optional<EncoderFit> fit_;
    int hardware_failures_ = 0;

    FrameRef last_frame_;
    std::uint64_t seen_frame_seq_ = 0;
    std::uint64_t seen_cursor_changes_ = 0;
    StreamCursor cursor_progress_;
    std::uint8_t repeat_budget_ = 0;
    CaptureInstant repeat_deadline_{};
    // Empty until the first frame is taken, which therefore isn't paced.
    std::optional<CaptureInstant> next_due_;
    std::optional<std::string> failure_sent_;
};

}  // namespace

void run_pipeline(PipelineStart start, std::shared_ptr<PipelineControl> control) {
    // The stream number is read before `start` is moved away.
    platform::name_current_thread(encoder_thread_name(start.stream));
    EncoderThread(std::move(start), std::move(control)).run();
}

}  // namespace tovrick::host
