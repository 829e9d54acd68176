#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/doorbell.hpp"
#include "link/queue/queued_frame.hpp"

namespace tovrick::link {

// The fields of a queue that its lock protects. `Entry` has at least `kind`, `key` and
// `bytes` (a SharedFrame); owners may add their own.
template <class Entry>
struct FrameQueueState {
    std::vector<SharedFrame> slots;
    std::vector<std::uint64_t> slot_counters;  // OrderedClearSlot entries per key still in `ordered`
    std::deque<Entry> ordered;
    std::size_t queued_bytes = 0;  // of the frames in `ordered`
    bool closed = false;           // the consumer stopped reading
    bool producers_gone = false;   // nothing more will come

    // Appends in order, counting the bytes and an OrderedClearSlot entry's key.
    void append(Entry entry) {
        queued_bytes += entry.bytes->size();
        if (entry.kind == proto::SendClass::OrderedClearSlot && entry.key < slots.size()) ++slot_counters[entry.key];
        ordered.push_back(std::move(entry));
    }
};

// Slots, an ordered list and a wake-up for one consumer, behind one short lock that
// producers on any thread take. The owner decides what is admitted (`with_lock`);
// the core fixes the order in which the consumer takes frames.
template <class Entry>
class FrameQueue {
public:
    using State = FrameQueueState<Entry>;

    FrameQueue(boost::asio::any_io_executor executor, std::size_t slot_count) : wake_(executor) {
        state_.slots.resize(slot_count);
        state_.slot_counters.resize(slot_count);
    }
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Runs `f(State&)` under the lock. Never hold it across a wait.
    template <class F>
    decltype(auto) with_lock(F&& f) {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(f)(state_);
    }

    // Wakes the consumer. Level-safe: a wake that comes while the consumer is not yet
    // waiting is kept, so a frame added between its check and its wait is not missed.
    void wake() { wake_.ring(); }

    // The next frame by the take order, or nothing when the queue has ended (closed, or
    // producers gone and empty). Waits while it is empty. One consumer only.
    boost::asio::awaitable<std::optional<SharedFrame>> take() {
        while (true) {
            const Taken taken = with_lock([](State& s) { return take_locked(s); });
            if (taken.frame) co_return taken.frame;
            if (taken.ended) co_return std::nullopt;
            co_await wake_.wait();
        }
    }

    // The consumer's end: closed from now on, everything waiting is discarded.
    void close_and_discard() {
        State discarded;
        with_lock([&](State& s) {
            s.closed = true;
            std::swap(discarded.ordered, s.ordered);
            std::swap(discarded.slots, s.slots);
            s.slots.resize(discarded.slots.size());
            s.slot_counters.assign(s.slot_counters.size(), 0);
            s.queued_bytes = 0;
        });
        wake();
        // `discarded` releases the frames here, outside the lock.
    }

    void mark_producers_gone() {
        with_lock([](State& s) { s.producers_gone = true; });
        wake();
    }

private:
    struct Taken {
        SharedFrame frame;
        bool ended = false;
    };

    // Pending newest values first, in key order, except a slot that an earlier
    // OrderedClearSlot entry still holds back; then the ordered list.
    static Taken take_locked(State& s) {
        if (s.closed) return {nullptr, true};
        for (std::size_t key = 0; key < s.slots.size(); ++key) {
            if (s.slot_counters[key] == 0 && s.slots[key]) return {std::move(s.slots[key]), false};
        }
        if (!s.ordered.empty()) {
            Entry entry = std::move(s.ordered.front());
            s.ordered.pop_front();
            s.queued_bytes -= entry.bytes->size();
            if (entry.kind == proto::SendClass::OrderedClearSlot && entry.key < s.slots.size()) --s.slot_counters[entry.key];
            return {std::move(entry.bytes), false};
        }
        return {nullptr, s.producers_gone};
    }

    std::mutex mutex_;
    State state_;
    Doorbell wake_;
};

}  // namespace tovrick::link
