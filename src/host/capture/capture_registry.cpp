#include "host/capture/capture_registry.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/thread_name/thread_name.hpp"

namespace tovrick::host {

namespace {

std::atomic<std::uint64_t> next_consumer_id{0};

}  // namespace

CaptureHandle::CaptureHandle(CaptureHandle&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      slot_(std::move(other.slot_)),
      consumer_id_(other.consumer_id_) {}

CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
    if (this != &other) {
        release();
        registry_ = std::exchange(other.registry_, nullptr);
        slot_ = std::move(other.slot_);
        consumer_id_ = other.consumer_id_;
    }
    return *this;
}

void CaptureHandle::release() noexcept {
    if (slot_ && registry_) registry_->release_capture(*slot_, consumer_id_);
    slot_.reset();
    registry_ = nullptr;
}

std::string capture_thread_name(std::uint8_t display) { return "tovrick-capture-" + std::to_string(display); }

CaptureRegistry::CaptureRegistry(std::shared_ptr<CaptureClock> clock, std::shared_ptr<DisplayBackend> backend,
                                 std::shared_ptr<WindowBackend> windows)
    : clock_(std::move(clock)), backend_(std::move(backend)), windows_(std::move(windows)) {}

CaptureRegistry::~CaptureRegistry() {
    std::unique_lock lock(threads_mutex_);
    threads_ended_.wait(lock, [&] { return running_threads_ == 0; });
}

CaptureHandle CaptureRegistry::spawn_capture_thread(CaptureTarget target, std::uint8_t fps, bool draw_cursor) {
    const CaptureKey key = target.window ? CaptureKey{0, target.window->handle} : CaptureKey{target.display, 0};
    const std::uint64_t id = next_consumer_id.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    if (auto found = slots_.find(key); found != slots_.end()) {
        if (auto slot = found->second.lock(); slot && !slot->stopping.load()) {
            std::lock_guard consumers(slot->consumers_mutex);
            slot->consumers[id] = {draw_cursor, fps};
            return CaptureHandle(*this, std::move(slot), id);
        }
    }
    auto slot = std::make_shared<FrameSlot>(key);
    slot->consumers[id] = {draw_cursor, fps};
    slots_[key] = slot;
    {
        std::lock_guard threads(threads_mutex_);
        ++running_threads_;
    }
    try {
        std::thread([this, key, target, slot]() mutable {
            platform::name_current_thread(capture_thread_name(key.display));
            run_capture(*clock_, *backend_, windows_.get(), target, *slot);
            slot.reset();
            thread_ended();
        }).detach();
    } catch (const std::system_error&) {
        std::fputs("spawn capture thread\n", stderr);
        std::abort();
    }
    return CaptureHandle(*this, std::move(slot), id);
}

void CaptureRegistry::set_capture_fps(const CaptureHandle& handle, std::uint8_t fps) {
    if (!handle) return;
    FrameSlot& slot = *handle.slot();
    std::lock_guard lock(slot.consumers_mutex);
    if (auto entry = slot.consumers.find(handle.consumer_id()); entry != slot.consumers.end()) entry->second.fps = fps;
}

void CaptureRegistry::release_capture(FrameSlot& slot, std::uint64_t consumer_id) noexcept {
    std::lock_guard lock(mutex_);
    std::lock_guard consumers(slot.consumers_mutex);
    slot.consumers.erase(consumer_id);
    if (!slot.consumers.empty()) return;
    slot.stopping.store(true);
    if (auto entry = slots_.find(slot.key); entry != slots_.end()) {
        // A newer capture of the key may own the entry already.
        auto current = entry->second.lock();
        if (!current || current.get() == &slot) slots_.erase(entry);
    }
}

void CaptureRegistry::thread_ended() {
    std::lock_guard lock(threads_mutex_);
    --running_threads_;
    threads_ended_.notify_all();
}

bool CaptureRegistry::wait_for_threads(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(threads_mutex_);
    return threads_ended_.wait_for(lock, timeout, [&] { return running_threads_ == 0; });
}

}  // namespace tovrick::host
