#include "link/controller/server_requests.hpp"

namespace tovrick::link {

bool PendingConnects::add(std::uint32_t id, std::shared_ptr<AnswerSlot> slot) {
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxPendingConnects) return false;
    return entries_.emplace(id, std::move(slot)).second;
}

void PendingConnects::remove(std::uint32_t id) {
    const std::lock_guard lock(mutex_);
    entries_.erase(id);
}

std::shared_ptr<AnswerSlot> PendingConnects::take(std::uint32_t id) {
    const std::lock_guard lock(mutex_);
    auto node = entries_.extract(id);
    return node.empty() ? nullptr : std::move(node.mapped());
}

void PendingConnects::drop_all() {
    std::map<std::uint32_t, std::shared_ptr<AnswerSlot>> dropped;
    {
        const std::lock_guard lock(mutex_);
        dropped.swap(entries_);
    }
    // Outside the lock: closing wakes the waiting attempts, which remove themselves.
    for (auto& [id, slot] : dropped) slot->close();
}

std::size_t PendingConnects::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace tovrick::link
