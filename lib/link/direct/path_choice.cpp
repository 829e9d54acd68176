#include "path_choice.hpp"

#include <algorithm>

namespace tovrick::link {

namespace {

using namespace std::chrono_literals;

constexpr auto kMinFreshness = 1s;
constexpr auto kLostHold = 5s;
constexpr auto kRequalify = 2s;
constexpr auto kRelayBetterFor = 3s;
constexpr double kDirectSlack = 2.0;     // ms the direct path may be slower and still win
constexpr double kRelayMargin = 5.0;     // ms, or 10 %, the relay must beat the direct path by

}  // namespace

void PathSamples::push(double rtt_ms, SteadyTime now) {
    samples.push_back(rtt_ms);
    if (samples.size() > kCapacity) samples.pop_front();
    last_echo = now;
}

std::optional<double> PathSamples::minimum() const {
    if (samples.size() < 3) return std::nullopt;
    return *std::min_element(samples.begin(), samples.end());
}

bool path_is_fresh(const PathSamples& path, SteadyTime now) {
    if (!path.last_echo) return false;
    std::chrono::nanoseconds limit = kMinFreshness;
    if (const auto min = path.minimum())
        limit = std::max(limit, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::duration<double, std::milli>(4.0 * *min)));
    return now - *path.last_echo < limit;
}

double echo_rtt_ms(std::uint64_t now_micros, std::uint64_t sent_micros) {
    if (now_micros < sent_micros) return 0.0;
    return static_cast<double>(now_micros - sent_micros) / 1000.0;
}

void PathChoice::on_echo(PathKind path, double rtt_ms, SteadyTime now) {
    (path == PathKind::relay ? relay_ : direct_).push(rtt_ms, now);
}

void PathChoice::lose_direct(SteadyTime now) {
    on_direct_ = false;
    candidate_since_.reset();
    hold_until_ = now + kLostHold;
}

PathSwitch PathChoice::on_failure(SteadyTime now) {
    lose_direct(now);
    direct_.last_echo.reset();
    return switch_to(PathKind::relay, true);
}

PathSwitch PathChoice::switch_to(PathKind to, bool lost) {
    on_direct_ = to == PathKind::direct;
    candidate_since_.reset();
    return PathSwitch{to, lost, relay_.minimum(), direct_.minimum()};
}

std::optional<PathSwitch> PathChoice::evaluate(SteadyTime now) {
    return on_direct_ ? evaluate_on_direct(now) : evaluate_on_relay(now);
}

std::optional<PathSwitch> PathChoice::evaluate_on_direct(SteadyTime now) {
    if (!path_is_fresh(direct_, now)) {
        lose_direct(now);
        return switch_to(PathKind::relay, true);
    }
    const auto d = direct_.minimum();
    const auto r = relay_.minimum();
    if (!d || !r || !path_is_fresh(relay_, now)) {
        candidate_since_.reset();
        return std::nullopt;
    }
    if (*d > *r + std::max(0.1 * *r, kRelayMargin)) {
        if (!candidate_since_) candidate_since_ = now;
        if (now - *candidate_since_ >= kRelayBetterFor) return switch_to(PathKind::relay, false);
        return std::nullopt;
    }
    candidate_since_.reset();
    return std::nullopt;
}

std::optional<PathSwitch> PathChoice::evaluate_on_relay(SteadyTime now) {
    const auto d = direct_.minimum();
    if (!d || !path_is_fresh(direct_, now) || (hold_until_ && now < *hold_until_)) {
        candidate_since_.reset();
        return std::nullopt;
    }
    if (const auto r = relay_.minimum(); r && path_is_fresh(relay_, now) && *r + kDirectSlack < *d) {
        candidate_since_.reset();
        return std::nullopt;
    }
    if (!candidate_since_) candidate_since_ = now;
    if (!switched_once_) {
        switched_once_ = true;
        return switch_to(PathKind::direct, false);
    }
    if (now - *candidate_since_ >= kRequalify) return switch_to(PathKind::direct, false);
    return std::nullopt;
}

}  // namespace tovrick::link
