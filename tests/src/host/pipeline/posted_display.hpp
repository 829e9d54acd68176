#pragma once

// A display whose pictures the test or benchmark posts; its source hands each out once,
// in order, as a new frame.

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "host/capture/capture_source.hpp"

namespace tovrick::host::testing {

class PostedDisplay final : public DisplayBackend {
public:
    void post(std::vector<std::uint8_t> bgra, std::uint32_t w, std::uint32_t h) {
        const std::lock_guard lock(mutex_);
        posted_.push_back({std::move(bgra), w, h});
        changed_.notify_all();
    }
    // A picture of one shade in every byte.
    void post(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
        post(std::vector<std::uint8_t>(std::size_t{w} * h * 4, shade), w, h);
    }

    Result<std::vector<DisplayOutput>> list_outputs() override {
        return std::vector<DisplayOutput>{{"POSTED", 0, 0, 1920, 1080, true}};
    }
    Result<std::unique_ptr<CaptureSource>> open_display(const DisplayOutput&) override {
        return std::make_unique<Source>(*this);
    }

private:
    struct Picture {
        std::vector<std::uint8_t> bgra;
        std::uint32_t w, h;
    };
    class Source final : public CaptureSource {
    public:
        explicit Source(PostedDisplay& d) : d_(d) {}
        Result<CaptureResult> acquire(std::chrono::milliseconds timeout, FramePool& pool, bool) override {
            std::unique_lock lock(d_.mutex_);
            if (!d_.changed_.wait_for(lock, timeout, [&] { return !d_.posted_.empty(); })) return CaptureResult{};
            Picture p = std::move(d_.posted_.front());
            d_.posted_.pop_front();
            lock.unlock();
            CaptureResult result;
            result.frame = take_frame(pool, p.w, p.h);
            std::memcpy(frame_pixels_mut(*result.frame).data(), p.bgra.data(), p.bgra.size());
            pool.offer(result.frame);
            return result;
        }

    private:
        PostedDisplay& d_;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Picture> posted_;
};

}  // namespace tovrick::host::testing
