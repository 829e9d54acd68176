#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace tovrick::link {

using SteadyTime = std::chrono::steady_clock::time_point;

enum class PathKind : std::uint8_t { relay, direct };

// Round-trip samples of one path and when its latest echo came.
struct PathSamples {
    static constexpr std::size_t kCapacity = 40;

    std::deque<double> samples;  // milliseconds, oldest first
    std::optional<SteadyTime> last_echo;

    void push(double rtt_ms, SteadyTime now);
    // The smallest sample once there are at least 3.
    std::optional<double> minimum() const;
};

// Whether the path echoed recently: within 4 times its smallest round-trip time
// (with at least 3 samples) but never less than 1 second.
bool path_is_fresh(const PathSamples& path, SteadyTime now);

// The round-trip time of an echo in milliseconds; 0 for a timestamp from the future.
double echo_rtt_ms(std::uint64_t now_micros, std::uint64_t sent_micros);

// A decision to move video and audio to another path.
struct PathSwitch {
    PathKind to;
    bool lost;
    std::optional<double> relay_ms;
    std::optional<double> direct_ms;

    bool operator==(const PathSwitch&) const = default;
};

// Which path carries media for one direct connection: the first qualification wins
// at once, later ones after 2 s; the relay wins back only when clearly better for
// 3 s; a lost direct path is held off for 5 s. A pure state machine on given times.
class PathChoice {
public:
    void on_echo(PathKind path, double rtt_ms, SteadyTime now);
    // The media writer reported a failure on the direct path.
    PathSwitch on_failure(SteadyTime now);
    // One evaluation, at every tick.
    std::optional<PathSwitch> evaluate(SteadyTime now);

    bool on_direct() const noexcept { return on_direct_; }
    const PathSamples& samples(PathKind path) const noexcept { return path == PathKind::relay ? relay_ : direct_; }

private:
    std::optional<PathSwitch> evaluate_on_direct(SteadyTime now);
    std::optional<PathSwitch> evaluate_on_relay(SteadyTime now);
    PathSwitch switch_to(PathKind to, bool lost);
    void lose_direct(SteadyTime now);

    PathSamples relay_;
    PathSamples direct_;
    bool on_direct_ = false;
    bool switched_once_ = false;
    std::optional<SteadyTime> candidate_since_;
    std::optional<SteadyTime> hold_until_;
};

}  // namespace tovrick::link
