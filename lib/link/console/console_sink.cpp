#include "link/console/console_sink.hpp"

#include <algorithm>
#include <limits>

namespace tovrick::link {
namespace {

std::uint32_t cost_of(std::size_t length) {
    return static_cast<std::uint32_t>(
        std::clamp<std::size_t>(length, 1, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

ConsoleFrame ConsoleFrame::text(std::string json) {
    const auto cost = cost_of(json.size());
    return {std::move(json), cost};
}

ConsoleFrame ConsoleFrame::binary(SharedBytes bytes) {
    const auto cost = cost_of(bytes ? bytes->size() : 0);
    return {std::move(bytes), cost};
}

bool ConsoleQueue::offer(ConsoleFrame frame) {
    const std::uint32_t cost = frame.cost;
    std::uint64_t left = budget_.load(std::memory_order_relaxed);
    do {
        if (left < cost) {
            raise_overflow();
            return false;
        }
    } while (!budget_.compare_exchange_weak(left, left - cost, std::memory_order_relaxed));

    switch (frames_.try_push(frame)) {
        case QueueOffer::taken: return true;
        case QueueOffer::closed: release(cost); return false;
        case QueueOffer::full:
            release(cost);
            raise_overflow();
            return false;
    }
    return false;
}

void ConsoleQueue::raise_overflow() {
    overflowed_.store(true, std::memory_order_release);
    overflow_.ring_all();
}

bool queue_console_frame(const ConsoleSink& sink, ConsoleFrame frame) {
    return sink.queue().offer(std::move(frame));
}

}  // namespace tovrick::link
