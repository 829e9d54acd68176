#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/lanes/lane_transport.hpp"

namespace tovrick::link::testing {

namespace asio = boost::asio;

// Wakes the one task waiting on it; the task re-checks its condition after each wake.
// A wait also ends when its coroutine is cancelled; `wait` then returns false.
class Wakeup {
public:
    asio::awaitable<bool> wait();
    void notify();

private:
    std::shared_ptr<asio::steady_timer> timer_;
};

// What the peer delivered, taken by one task; failing once it has ended and is empty.
template <class T>
class Inbox {
public:
    void put(T item) {
        items_.push_back(std::move(item));
        wakeup_.notify();
    }
    void end() {
        ended_ = true;
        wakeup_.notify();
    }
    asio::awaitable<Result<T>> take() {
        while (items_.empty()) {
            if (ended_) co_return fail("connection lost");
            const bool woke = co_await wakeup_.wait();
            if (!woke) co_return fail("cancelled");
        }
        T item = std::move(items_.front());
        items_.pop_front();
        co_return item;
    }

private:
    std::deque<T> items_;
    bool ended_ = false;
    Wakeup wakeup_;
};

// Virtual time: stands still until `advance` moves it.
class ManualClock final : public Clock {
public:
    time_point now() const override { return now_; }
    void ring_at(time_point at, std::weak_ptr<Doorbell> bell) override;
    asio::awaitable<void> sleep_until(time_point at) override;
    void advance(std::chrono::milliseconds by);
    // When the earliest sleeper still waiting wakes.
    std::optional<time_point> next_wake();

private:
    time_point now_ = time_point{} + std::chrono::hours(1);
    std::multimap<time_point, std::weak_ptr<asio::steady_timer>> sleepers_;
    std::multimap<time_point, std::weak_ptr<Doorbell>> bells_;
};

// Runs every handler that is ready on `io` until none is. A real-time operation still
// in flight (a datagram on loopback, a QUIC timer) that completes within `quiet` counts
// as ready, so real parts of a test finish what they started before virtual time moves.
void settle(asio::io_context& io, std::chrono::milliseconds quiet);

// Lets `io` settle, then moves `clock` on to its next sleeper but by `step` at most,
// until `done` holds; false when `limit` of virtual time passed first. Virtual time moves
// only while the code under test is idle, so its deadlines fire when they are due however
// slowly real threads run. A longer `quiet` gives a network that retransmits on real
// timers more real time for each step.
bool drive_virtual(asio::io_context& io, ManualClock& clock, const std::function<bool()>& done,
                   std::chrono::milliseconds limit, std::chrono::milliseconds step,
                   std::chrono::milliseconds quiet = std::chrono::milliseconds(1));

// What a test sees of one incoming stream: the bytes the peer sent and how it ended, and
// the stop codes this side sent back.
struct RecvState {
    std::deque<std::uint8_t> data;
    bool ended = false;
    std::vector<std::uint32_t> stops;
    bool released = false;
    Wakeup wakeup;

    void send(std::vector<std::uint8_t> bytes);
};

class FakeRecvStream final : public LaneRecvStream {
public:
    explicit FakeRecvStream(std::shared_ptr<RecvState> state) : state_(std::move(state)) {}
    ~FakeRecvStream() override;
    asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> out) override;
    asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override;
    void stop(std::uint32_t code) override;

private:
    std::shared_ptr<RecvState> state_;
};

struct SendState {
    std::vector<std::uint8_t> written;
    std::optional<std::int32_t> priority;
    std::optional<std::uint32_t> reset_code;
    bool finished = false;
    bool stall = false;           // writes never complete
    std::optional<Error> write_error;
    bool closed = false;          // set_priority refuses
    Wakeup wakeup;
};

class FakeSendStream final : public LaneSendStream {
public:
    explicit FakeSendStream(std::shared_ptr<SendState> state) : state_(std::move(state)) {}
    Result<void> set_priority(std::int32_t priority) override;
    asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override;
    void finish() override { state_->finished = true; }
    void reset(std::uint32_t code) override { state_->reset_code = code; }

private:
    std::shared_ptr<SendState> state_;
};

// A connection whose peer is the test: it opens streams, sends datagrams and ends the
// connection by hand.
class FakeConnection final : public LaneConnection {
public:
    asio::awaitable<Result<LaneSendPtr>> open_uni() override;
    asio::awaitable<Result<LaneRecvPtr>> accept_uni() override;
    asio::awaitable<Result<std::vector<std::uint8_t>>> recv_datagram() override;

    // The peer opens a stream; the test keeps its state.
    std::shared_ptr<RecvState> peer_opens(std::vector<std::uint8_t> bytes = {});
    void peer_sends_datagram(std::vector<std::uint8_t> datagram);
    void lose();

    bool open_stalls = false;
    std::optional<Error> open_error;
    // How the next opened stream behaves; each open records its state here.
    SendState next_send;
    std::vector<std::shared_ptr<SendState>> opened;

private:
    Inbox<LaneRecvPtr> streams_;
    Inbox<std::vector<std::uint8_t>> datagrams_;
    Wakeup open_wakeup_;
};

std::vector<std::uint8_t> header_bytes(std::uint64_t id, std::uint8_t lane);
std::vector<std::uint8_t> datagram_bytes(std::uint64_t id, std::uint8_t kind, std::size_t body = 4);

// Starts `task` on `io`; the result appears once the task has run to its end.
template <class T>
std::shared_ptr<std::optional<T>> start(asio::io_context& io, asio::awaitable<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io, std::move(task), [out](std::exception_ptr e, T value) {
        if (e) std::rethrow_exception(e);
        *out = std::move(value);
    });
    return out;
}

}  // namespace tovrick::link::testing
