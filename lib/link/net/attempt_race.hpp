#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "base/error.hpp"
#include "base/doorbell.hpp"
#include "link/clock/clock.hpp"
#include "link/random/random.hpp"

namespace tovrick::link {

inline constexpr std::chrono::milliseconds kAttemptStagger{250};

// One race of connection attempts, one per address in order.
template <class T>
struct AttemptRace {
    std::size_t count = 0;
    std::function<boost::asio::awaitable<Result<T>>(std::size_t)> attempt;
    // A success that finished after the race was decided.
    std::function<void(T&)> discard;
    // The race's error when an attempt's task ended by an exception (or was cancelled).
    std::function<Error(std::exception_ptr)> abnormal;
    Clock::duration deadline{};
    // The race's error when the deadline passes before any attempt failed.
    std::function<Error()> timed_out;
};

namespace detail {

template <class T>
struct RaceBoard {
    struct Finished {
        Result<T> result;
        bool abnormal = false;
    };
    std::mutex mutex;
    std::deque<Finished> finished;
    bool over = false;
};

// Ends the race however its coroutine ends (even when it is destroyed while waiting):
// running attempts are cancelled and successes nobody took are discarded.
template <class T>
struct RaceGuard {
    std::shared_ptr<RaceBoard<T>> board;
    std::function<void(T&)> discard;
    std::vector<std::shared_ptr<boost::asio::cancellation_signal>> cancels;

    ~RaceGuard() {
        std::deque<typename RaceBoard<T>::Finished> left;
        {
            const std::lock_guard lock(board->mutex);
            board->over = true;
            left.swap(board->finished);
        }
        for (auto& c : cancels) c->emit(boost::asio::cancellation_type::all);
        for (auto& f : left)
            if (f.result && discard) discard(*f.result);
    }
};

}  // namespace detail

// The first attempt starts at once, each next one `kAttemptStagger` after the last
// began or at once after a failure; the first success wins. Every address failing
// gives the last error; the deadline gives the last error, or `timed_out()` when none
// has failed yet. Events ready at the same moment are served in a random order.
template <class T>
boost::asio::awaitable<Result<T>> race_attempts(boost::asio::any_io_executor executor, Clock& clock,
                                                Random& random, AttemptRace<T> race) {
    namespace asio = boost::asio;
    using Board = detail::RaceBoard<T>;
    detail::RaceGuard<T> guard{std::make_shared<Board>(), race.discard, {}};
    auto bell = std::make_shared<Doorbell>(executor);
    Alarm alarm(clock, bell);
    std::size_t next = 0;
    std::size_t running = 0;

    const auto start_next = [&] {
        auto cancel = std::make_shared<asio::cancellation_signal>();
        guard.cancels.push_back(cancel);
        ++running;
        std::weak_ptr<Board> weak = guard.board;
        asio::co_spawn(executor, race.attempt(next++),
                       asio::bind_cancellation_slot(
                           cancel->slot(), [weak, bell, cancel, discard = race.discard, abnormal = race.abnormal](
                                               std::exception_ptr e, Result<T> r) {
                               // `cancel` rides along: the attempt's frames use its slot until they end.
                               auto board = weak.lock();
                               typename Board::Finished f{std::move(r), e != nullptr};
                               if (e) f.result = std::unexpected(abnormal(e));
                               if (board) {
                                   const std::lock_guard lock(board->mutex);
                                   if (!board->over) {
                                       board->finished.push_back(std::move(f));
                                       bell->ring();
                                       return;
                                   }
                               }
                               if (f.result && discard) discard(*f.result);
                           }));
    };

    const auto end_at = clock.now() + race.deadline;
    auto stagger_at = clock.now() + kAttemptStagger;
    if (race.count > 0) start_next();
    std::optional<Error> last_error;

    while (true) {
        enum Event { finished, deadline, stagger };
        std::vector<Event> ready;
        {
            const std::lock_guard lock(guard.board->mutex);
            if (!guard.board->finished.empty()) ready.push_back(finished);
        }
        const auto now = clock.now();
        if (now >= end_at) ready.push_back(deadline);
        if (next < race.count && now >= stagger_at) ready.push_back(stagger);
        if (ready.empty()) {
            alarm.arm(next < race.count ? std::min(end_at, stagger_at) : end_at);
            co_await bell->wait();
            continue;
        }
        switch (ready[random.below(ready.size())]) {
            case finished: {
                std::optional<typename Board::Finished> done;
                {
                    const std::lock_guard lock(guard.board->mutex);
                    done.emplace(std::move(guard.board->finished.front()));
                    guard.board->finished.pop_front();
                }
                --running;
                if (done->result || done->abnormal) co_return std::move(done->result);
                last_error = done->result.error();
                if (next < race.count) {
                    start_next();
                    stagger_at = clock.now() + kAttemptStagger;
                } else if (running == 0) {
                    co_return std::unexpected(*last_error);
                }
                break;
            }
            case deadline: co_return std::unexpected(last_error ? *last_error : race.timed_out());
            case stagger:
                start_next();
                stagger_at = now + kAttemptStagger;
                break;
        }
    }
}

}  // namespace tovrick::link
