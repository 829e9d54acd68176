// A whole remote session on loopback, driven through the console WebSocket: the host
// engine capturing a 1920x1080 Xvfb, a real tovrick-relay process, the controller
// engine behind the console server (see session_world.hpp). Reported, each next to
// its goal or to the bare library underneath:
// - connect to the first `hello` and to the first decoded frame (goals 100 and 300 ms);
// - the host's capture-to-console latency per changed 1080p frame (`capture_us`
//   against the packet's arrival at the console; goal p50 at most 15 ms), next to the
//   bare OpenH264 encode time of the same pictures;
// - the sustained frame rate of a changing screen at 30 and 60 fps;
// - the CPU of host and controller (this process) and of the relay while the screen
//   stays still (goal: near zero).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <wels/codec_api.h>

#include "host/encoder/bgra_to_i420.hpp"
#include "host/encoder/openh264_encoder.hpp"
#include "host/pipeline/time_origin.hpp"
#include "link/media/media_header.hpp"
#include "session_world.hpp"

namespace tovrick::bench {
namespace {

using nlohmann::json;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A failure skips the benchmark with its reason instead of ending the run, so that
// the world's processes are stopped at exit.
template <class Body>
void guarded(benchmark::State& state, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    end_session_world_at_exit();
}

std::size_t header_length(const std::vector<std::uint8_t>& packet) { return packet[3]; }

// The console's decoder stands in for the web view's: the Annex B payloads of one
// stream, fed in order.
class Decoder {
public:
    Decoder() {
        if (WelsCreateDecoder(&decoder_) != 0 || !decoder_) throw std::runtime_error("can't create a decoder");
        SDecodingParam param{};
        param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        if (decoder_->Initialize(&param) != 0) throw std::runtime_error("can't start the decoder");
    }
    ~Decoder() {
        decoder_->Uninitialize();
        WelsDestroyDecoder(decoder_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Whether the packet completed a picture.
    bool decode(const std::vector<std::uint8_t>& packet) {
        const auto at = header_length(packet);
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        decoder_->DecodeFrameNoDelay(packet.data() + at, static_cast<int>(packet.size() - at), planes, &info);
        return info.iBufferStatus == 1;
    }

private:
    ISVCDecoder* decoder_ = nullptr;
};

// The library alone, with the product's parameters, on I420 pictures made beforehand.
class BareEncoder {
public:
    BareEncoder() {
        if (WelsCreateSVCEncoder(&encoder_) != 0 || !encoder_) throw std::runtime_error("can't create an encoder");
        SEncParamExt p{};
        encoder_->GetDefaultParams(&p);
        host::fill_openh264_params(p, SessionWorld::kWidth, SessionWorld::kHeight, 30, 4000);
        if (encoder_->InitializeExt(&p) != 0) throw std::runtime_error("can't start the encoder");
    }
    ~BareEncoder() {
        encoder_->Uninitialize();
        WelsDestroySVCEncoder(encoder_);
    }
    BareEncoder(const BareEncoder&) = delete;
    BareEncoder& operator=(const BareEncoder&) = delete;

    // Milliseconds spent in the library's encode of one BGRA picture.
    double encode_ms(const std::vector<std::uint8_t>& bgra) {
        constexpr std::uint32_t w = SessionWorld::kWidth, h = SessionWorld::kHeight;
        y_.resize(std::size_t{w} * h);
        u_.resize(std::size_t{w / 2} * (h / 2));
        v_.resize(u_.size());
        if (!host::bgra_to_i420(bgra, std::size_t{w} * 4, w, h, host::I420Planes{y_, u_, v_}))
            throw std::runtime_error("can't convert the picture");
        SSourcePicture picture{};
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = static_cast<int>(w);
        picture.iPicHeight = static_cast<int>(h);
        picture.iStride[0] = static_cast<int>(w);
        picture.iStride[1] = picture.iStride[2] = static_cast<int>(w / 2);
        picture.pData[0] = y_.data();
        picture.pData[1] = u_.data();
        picture.pData[2] = v_.data();
        picture.uiTimeStamp = static_cast<long long>(++frames_ * 33);
        SFrameBSInfo out{};
        const auto started = Clock::now();
        if (encoder_->EncodeFrame(&picture, &out) != 0) throw std::runtime_error("the bare encode failed");
        return ms_between(started, Clock::now());
    }

private:
    ISVCEncoder* encoder_ = nullptr;
    std::vector<std::uint8_t> y_, u_, v_;
    std::uint64_t frames_ = 0;
};

// A console with a session on the host, its `hello` taken.
struct Connected {
    std::unique_ptr<ConsoleClient> console;

    explicit Connected(SessionWorld& world, std::uint32_t ch = 5) : console(world.console(ch)) {
        const auto reply = console->call(world.connect_request(ch));
        if (!reply.contains("ok")) throw std::runtime_error("connect failed: " + reply.dump());
        console->sid = reply["ok"]["sid"].get<std::uint32_t>();
    }
    ~Connected() {
        try {
            console->call({{"cmd", "disconnect"}, {"sid", *console->sid}});
        } catch (const std::exception&) {
        }
    }
    // Sends new quality settings and waits for a packet of the new rate's stream.
    void settings(json settings) const {
        const auto reply = console->call({{"cmd", "settings"}, {"sid", *console->sid}, {"settings", settings}});
        if (!reply.contains("ok")) throw std::runtime_error("settings refused: " + reply.dump());
    }
    ConsoleMessage next_video() const {
        while (true) {
            auto message = console->next();
            if (!message.video.empty() && message.video[0] == 1) return message;
        }
    }
};

void connect_to_first_frame(benchmark::State& state) {
    auto& world = session_world();
    std::vector<double> hello_ms, frame_ms;
    for (auto _ : state) {
        world.change_screen();
        auto console = world.console();
        Decoder decoder;
        std::optional<Clock::time_point> hello, frame;
        const auto started = Clock::now();
        std::vector<ConsoleMessage> before;
        const auto reply = console->call(world.connect_request(5), &before);
        if (!reply.contains("ok")) throw std::runtime_error("connect failed: " + reply.dump());
        console->sid = reply["ok"]["sid"].get<std::uint32_t>();
        while (!frame) {
            auto message = before.empty() ? console->next() : std::move(before.front());
            if (!before.empty()) before.erase(before.begin());
            if (message.json && (*message.json)["type"] == "event" && (*message.json)["event"]["type"] == "hello")
                hello = message.at;
            if (!message.video.empty() && message.video[0] == 1 && decoder.decode(message.video)) frame = Clock::now();
        }
        state.SetIterationTime(std::chrono::duration<double>(*frame - started).count());
        hello_ms.push_back(hello ? ms_between(started, *hello) : 0);
        frame_ms.push_back(ms_between(started, *frame));
        console->call({{"cmd", "disconnect"}, {"sid", *console->sid}});
    }
    state.counters["hello_ms"] = percentile(hello_ms, 0.5);
    state.counters["frame_ms"] = percentile(frame_ms, 0.5);
    state.counters["hello_vs_goal"] = percentile(hello_ms, 0.5) / 100.0;
    state.counters["frame_vs_goal"] = percentile(frame_ms, 0.5) / 300.0;
}
void BM_ConnectToFirstFrame(benchmark::State& state) { guarded(state, [&] { connect_to_first_frame(state); }); }
BENCHMARK(BM_ConnectToFirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void capture_to_console(benchmark::State& state) {
    auto& world = session_world();
    Connected session(world);
    (void)session.next_video();
    BareEncoder bare;
    std::vector<double> latency_ms, encode_ms;
    const auto origin = host::process_time_origin();
    for (auto _ : state) {
        // One change at a time, so no queue adds to the figure.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const auto changed = Clock::now();
        world.change_screen();
        // The first picture captured after the change; earlier ones may still be queued.
        ConsoleMessage packet;
        Clock::time_point captured;
        do {
            packet = session.next_video();
            captured = origin + std::chrono::microseconds(link::media_capture_us(packet.video));
        } while (captured < changed);
        latency_ms.push_back(ms_between(captured, packet.at));
        state.SetIterationTime(latency_ms.back() / 1000.0);
        encode_ms.push_back(bare.encode_ms(world.grab_screen()));
    }
    state.counters["p50_ms"] = percentile(latency_ms, 0.5);
    state.counters["p99_ms"] = percentile(latency_ms, 0.99);
    state.counters["bare_encode_p50_ms"] = percentile(encode_ms, 0.5);
    state.counters["vs_bare_encode"] = percentile(latency_ms, 0.5) / percentile(encode_ms, 0.5);
    state.counters["p50_vs_goal"] = percentile(latency_ms, 0.5) / 15.0;
}
void BM_CaptureToConsole(benchmark::State& state) { guarded(state, [&] { capture_to_console(state); }); }
BENCHMARK(BM_CaptureToConsole)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

void sustained_frame_rate(benchmark::State& state) {
    const auto fps = static_cast<int>(state.range(0));
    auto& world = session_world();
    Connected session(world);
    session.settings({{"fps", fps}, {"bitrateKbps", 8000}, {"maxShort", 1080}, {"adaptive", true}, {"codec", "h264"}});
    for (auto _ : state) {
        std::atomic<bool> painting{true};
        std::jthread painter([&] {  // twice the frame rate, so that every frame has a change
            const auto every = std::chrono::microseconds(500000 / fps);
            for (auto next = Clock::now(); painting; next += every) {
                world.change_screen();
                std::this_thread::sleep_until(next + every);
            }
        });
        for (const auto warm = Clock::now() + std::chrono::seconds(1); Clock::now() < warm;) (void)session.next_video();
        int frames = 0;
        const auto started = Clock::now();
        const auto until = started + std::chrono::seconds(4);
        while (Clock::now() < until) {
            (void)session.next_video();
            ++frames;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        painting = false;
        state.SetIterationTime(seconds);
        state.counters["fps"] = frames / seconds;
        state.counters["vs_target"] = frames / seconds / fps;
    }
}
void BM_SustainedFrameRate(benchmark::State& state) { guarded(state, [&] { sustained_frame_rate(state); }); }
BENCHMARK(BM_SustainedFrameRate)->Arg(30)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void still_screen_cpu(benchmark::State& state) {
    auto& world = session_world();
    Connected session(world);
    for (const auto settle = Clock::now() + std::chrono::seconds(2); Clock::now() < settle;) (void)session.console->next();
    for (auto _ : state) {
        const auto cpu = process_cpu_seconds();
        const auto relay_cpu = world.relay_cpu_seconds();
        const auto started = Clock::now();
        while (Clock::now() < started + std::chrono::seconds(10)) (void)session.console->next();  // stats every second
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(wall);
        state.counters["cpu_per_wall"] = (process_cpu_seconds() - cpu) / wall;
        state.counters["relay_cpu_per_wall"] = (world.relay_cpu_seconds() - relay_cpu) / wall;
    }
}
void BM_StillScreenCpu(benchmark::State& state) { guarded(state, [&] { still_screen_cpu(state); }); }
BENCHMARK(BM_StillScreenCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tovrick::bench
