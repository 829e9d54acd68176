// Capture of a 1920x1080 Xvfb screen with one changed rectangle per frame: pictures per
// second and process CPU per picture, next to a bare XShmGetImage loop over the same
// changes; and the capture thread's CPU while the screen stays still for 10 s.

#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "host/capture/capture_registry.hpp"
#include "host/capture/x11_display_source.hpp"
#include "xvfb_server.hpp"

// Last: Xlib's macros would rename our types.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace th = tovrick::host;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One server for the whole run, and the connection that changes the screen.
struct Screen {
    Screen() : xvfb("1920x1080x24"), painter(XOpenDisplay(xvfb.name().c_str())) {
        if (!painter) throw std::runtime_error("can't reach Xvfb");
        gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
    }
    ~Screen() {
        XFreeGC(painter, gc);
        XCloseDisplay(painter);
    }
    // A 200 x 200 rectangle somewhere new, in a new colour.
    void change(std::uint64_t n) {
        XSetForeground(painter, gc, (n * 0x3f1d27) & 0xffffff);
        XFillRectangle(painter, DefaultRootWindow(painter), gc, static_cast<int>(n * 97 % (kWidth - 200)),
                       static_cast<int>(n * 61 % (kHeight - 200)), 200, 200);
        XSync(painter, False);
    }
    tovrick::host::testing::XvfbServer xvfb;
    Display* painter;
    GC gc{};
};

Screen& screen() {
    static Screen s;
    return s;
}

double bare_rate = 0;

void report(benchmark::State& state, double cpu_start) {
    const auto frames = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = (process_cpu_seconds() - cpu_start) * 1000 / frames;
}

void BM_BareShmGetImage(benchmark::State& state) {
    Screen& s = screen();
    Display* d = XOpenDisplay(s.xvfb.name().c_str());
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, 0), static_cast<unsigned>(DefaultDepth(d, 0)), ZPixmap,
                                    nullptr, &shm, kWidth, kHeight);
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shmctl(shm.shmid, IPC_RMID, nullptr);
    XShmAttach(d, &shm);
    XSync(d, False);
    std::uint64_t n = 0;
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        s.change(++n);
        XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
        benchmark::DoNotOptimize(image->data[0]);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    bare_rate = static_cast<double>(state.iterations()) / took.count();
    report(state, cpu_start);
    XShmDetach(d, &shm);
    XDestroyImage(image);
    shmdt(shm.shmaddr);
    XCloseDisplay(d);
}
BENCHMARK(BM_BareShmGetImage)->UseRealTime()->MinTime(3);

void BM_CaptureChangedRectangle(benchmark::State& state) {
    Screen& s = screen();
    th::X11Displays displays{s.xvfb.name()};
    auto source = displays.open_display({"screen", 0, 0, kWidth, kHeight, true});
    if (!source) {
        state.SkipWithError(source.error().text().c_str());
        return;
    }
    th::FramePool pool;
    (void)(*source)->acquire(std::chrono::milliseconds(0), pool, false);
    std::uint64_t n = 0;
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        s.change(++n);
        for (;;) {
            auto result = (*source)->acquire(std::chrono::milliseconds(1000), pool, false);
            if (!result) {
                state.SkipWithError(result.error().text().c_str());
                return;
            }
            if (result->frame) break;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    report(state, cpu_start);
    if (bare_rate > 0)
        state.counters["vs_bare"] = static_cast<double>(state.iterations()) / took.count() / bare_rate;
}
BENCHMARK(BM_CaptureChangedRectangle)->UseRealTime()->MinTime(3);

// The capture thread at 60 fps over a still screen: CPU per second of wall time.
void BM_StillScreenCpu(benchmark::State& state) {
    Screen& s = screen();
    th::CaptureRegistry registry{std::make_shared<th::SteadyCaptureClock>(),
                                 std::make_shared<th::X11Displays>(s.xvfb.name())};
    for (auto _ : state) {
        th::CaptureHandle handle = registry.spawn_capture_thread({0}, 60, false);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // opened and the first picture taken
        const double cpu_start = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["cpu_percent"] = (process_cpu_seconds() - cpu_start) / 10 * 100;
        std::uint64_t frames = 0;
        {
            std::lock_guard lock(handle.slot()->mutex);
            frames = handle.slot()->state.frame_seq;
        }
        state.counters["frames"] = static_cast<double>(frames);
    }
    registry.wait_for_threads(std::chrono::seconds(10));
}
BENCHMARK(BM_StillScreenCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
