#include "link/host/pairing_state.hpp"

#include <algorithm>
#include <chrono>

#include "base/trace.hpp"
#include "base/utf8.hpp"
#include "proto/codes.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {

namespace {

constexpr std::string_view target = "tovrick_link::pairing";

std::int64_t system_now_ms() {
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return std::max<std::int64_t>(0, now.time_since_epoch().count());
}

}  // namespace

PairingAttempt::PairingAttempt(PairingAttempt&& other) noexcept
    : code_(std::move(other.code_)),
      state_(std::move(other.state_)),
      generation_(other.generation_),
      completed_(other.completed_) {}

PairingAttempt::~PairingAttempt() {
    if (state_ && !completed_) state_->abandon(*this);
}

std::shared_ptr<PairingState> PairingState::create(PairingSnapshot initial, Persist persist, Hooks hooks) {
    return std::make_shared<PairingState>(std::move(initial), std::move(persist), std::move(hooks));
}

PairingState::PairingState(PairingSnapshot initial, Persist persist, Hooks hooks)
    : data_(std::move(initial)), persist_(std::move(persist)), hooks_(std::move(hooks)) {
    if (!hooks_.now_ms) hooks_.now_ms = system_now_ms;
    if (!hooks_.new_code) hooks_.new_code = proto::new_pairing_code;
}

std::optional<PairingAttempt> PairingState::begin_attempt() {
    std::lock_guard lock(mutex_);
    if (data_.locked || std::uint64_t{counters_.in_flight} + counters_.failures >= max_attempts) return std::nullopt;
    ++counters_.in_flight;
    return PairingAttempt(data_.code, shared_from_this(), counters_.generation);
}

bool PairingState::contains_paired(std::span<const std::uint8_t, 32> key) {
    const auto hex = proto::to_hex(key);
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(data_.paired, [&](const PairedController& c) { return c.key == hex; });
}

bool PairingState::complete_pairing(PairingAttempt attempt, std::span<const std::uint8_t, 32> key, std::string_view name) {
    {
        std::lock_guard lock(mutex_);
        if (attempt.generation_ != counters_.generation || data_.locked) return false;  // the drop counts it
        if (counters_.in_flight > 0) --counters_.in_flight;
        attempt.completed_ = true;
        const auto hex = proto::to_hex(key);
        std::erase_if(data_.paired, [&](const PairedController& c) { return c.key == hex; });
        data_.paired.push_back({hex, std::string(first_characters(name, max_paired_name)), hooks_.now_ms()});
        if (data_.paired.size() > max_paired_controllers)
            data_.paired.erase(data_.paired.begin(), data_.paired.end() - max_paired_controllers);
        counters_.failures = 0;
        if (persist_) persist_(data_);
    }
    return true;
}

void PairingState::abandon(const PairingAttempt& attempt) {
    std::lock_guard lock(mutex_);
    if (attempt.generation_ != counters_.generation) return;
    ++counters_.failures;
    if (counters_.in_flight > 0) --counters_.in_flight;
    trace::warn(target, "a pairing attempt did not complete", {{"failures", counters_.failures}});
    if (counters_.failures >= lock_after_failures && !data_.locked) {
        data_.locked = true;
        if (persist_) persist_(data_);
    }
}

void PairingState::renew(bool new_code, bool forget, bool unlock) {
    if (new_code) data_.code = hooks_.new_code();
    if (forget) data_.paired.clear();
    if (unlock) {
        data_.locked = false;
        counters_.failures = 0;
    }
    counters_.in_flight = 0;
    ++counters_.generation;
    if (persist_) persist_(data_);
}

void PairingState::forget_paired() {
    std::lock_guard lock(mutex_);
    renew(false, true, false);
    trace::info(target, "forgot all paired controllers");
}

void PairingState::rotate_pairing_code() {
    std::lock_guard lock(mutex_);
    renew(true, false, true);
    trace::info(target, "new pairing code");
}

void PairingState::reset_pairing() {
    std::lock_guard lock(mutex_);
    renew(true, true, true);
    trace::info(target, "new pairing code, forgot all paired controllers");
}

void PairingState::set_custom_code(std::string code, bool forget_paired) {
    std::lock_guard lock(mutex_);
    data_.code = std::move(code);
    renew(false, forget_paired, true);
    trace::info(target, "custom unattended pairing password updated", {{"forget_paired", forget_paired}});
}

PairingSnapshot PairingState::snapshot() {
    std::lock_guard lock(mutex_);
    return data_;
}

void PairingState::persist_now() {
    std::lock_guard lock(mutex_);
    if (persist_) persist_(data_);
}

PairingState::Counters PairingState::counters() {
    std::lock_guard lock(mutex_);
    return counters_;
}

}  // namespace tovrick::link
