#include "lane_fakes.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace tovrick::link::testing {

asio::awaitable<bool> Wakeup::wait() {
    timer_ = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                  asio::steady_timer::time_point::max());
    auto timer = timer_;
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    co_return cancelled == asio::cancellation_type::none;
}

void Wakeup::notify() {
    if (timer_) timer_->cancel();
}

void ManualClock::ring_at(time_point at, std::weak_ptr<Doorbell> bell) {
    if (at > now_) {
        bells_.emplace(at, std::move(bell));
        return;
    }
    if (auto b = bell.lock()) b->ring();
}

asio::awaitable<void> ManualClock::sleep_until(time_point at) {
    if (at <= now_) co_return;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    sleepers_.emplace(at, timer);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void ManualClock::advance(std::chrono::milliseconds by) {
    now_ += by;
    while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
        if (auto timer = sleepers_.begin()->second.lock()) timer->cancel();
        sleepers_.erase(sleepers_.begin());
    }
    while (!bells_.empty() && bells_.begin()->first <= now_) {
        if (auto bell = bells_.begin()->second.lock()) bell->ring();
        bells_.erase(bells_.begin());
    }
}

std::optional<ManualClock::time_point> ManualClock::next_wake() {
    while (!sleepers_.empty() && sleepers_.begin()->second.expired()) sleepers_.erase(sleepers_.begin());
    while (!bells_.empty() && bells_.begin()->second.expired()) bells_.erase(bells_.begin());
    std::optional<time_point> wake;
    if (!sleepers_.empty()) wake = sleepers_.begin()->first;
    if (!bells_.empty() && (!wake || bells_.begin()->first < *wake)) wake = bells_.begin()->first;
    return wake;
}

void settle(asio::io_context& io, std::chrono::milliseconds quiet) {
    for (;;) {
        if (io.stopped()) io.restart();
        if (io.poll() > 0) continue;
        if (io.stopped()) io.restart();
        if (io.run_one_for(quiet) == 0) return;
    }
}

bool drive_virtual(asio::io_context& io, ManualClock& clock, const std::function<bool()>& done,
                   std::chrono::milliseconds limit, std::chrono::milliseconds step, std::chrono::milliseconds quiet) {
    const auto until = clock.now() + limit;
    for (;;) {
        settle(io, quiet);
        if (done()) return true;
        if (clock.now() >= until) return false;
        auto to = std::min(clock.now() + step, until);
        if (const auto wake = clock.next_wake(); wake && *wake > clock.now()) to = std::min(to, *wake);
        clock.advance(std::chrono::ceil<std::chrono::milliseconds>(to - clock.now()));
    }
}

void RecvState::send(std::vector<std::uint8_t> bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    wakeup.notify();
}

FakeRecvStream::~FakeRecvStream() {
    if (!state_->ended && state_->stops.empty()) state_->stops.push_back(0);
    state_->released = true;
}

asio::awaitable<Result<void>> FakeRecvStream::read_exact(std::span<std::uint8_t> out) {
    while (state_->data.size() < out.size()) {
        if (state_->ended || !state_->stops.empty()) co_return fail("stream closed");
        {
            const bool woke = co_await state_->wakeup.wait();
            if (!woke) co_return fail("cancelled");
        }
    }
    std::copy_n(state_->data.begin(), out.size(), out.begin());
    state_->data.erase(state_->data.begin(), state_->data.begin() + static_cast<std::ptrdiff_t>(out.size()));
    co_return Result<void>{};
}

asio::awaitable<Result<std::size_t>> FakeRecvStream::read_some(std::span<std::uint8_t> out) {
    while (state_->data.empty()) {
        if (state_->ended) co_return 0;
        if (!state_->stops.empty()) co_return fail("stream closed");
        {
            const bool woke = co_await state_->wakeup.wait();
            if (!woke) co_return fail("cancelled");
        }
    }
    const auto n = std::min(out.size(), state_->data.size());
    std::copy_n(state_->data.begin(), n, out.begin());
    state_->data.erase(state_->data.begin(), state_->data.begin() + static_cast<std::ptrdiff_t>(n));
    co_return n;
}

void FakeRecvStream::stop(std::uint32_t code) {
    if (state_->ended || !state_->stops.empty()) return;
    state_->stops.push_back(code);
    state_->wakeup.notify();
}

Result<void> FakeSendStream::set_priority(std::int32_t priority) {
    if (state_->closed) return fail("closed stream");
    state_->priority = priority;
    return {};
}

asio::awaitable<Result<void>> FakeSendStream::write_all(std::span<const std::uint8_t> bytes) {
    while (state_->stall)
        {
            const bool woke = co_await state_->wakeup.wait();
            if (!woke) co_return fail("cancelled");
        }
    if (state_->write_error) co_return std::unexpected(*state_->write_error);
    state_->written.insert(state_->written.end(), bytes.begin(), bytes.end());
    co_return Result<void>{};
}

asio::awaitable<Result<LaneSendPtr>> FakeConnection::open_uni() {
    while (open_stalls)
        {
            const bool woke = co_await open_wakeup_.wait();
            if (!woke) co_return fail("cancelled");
        }
    if (open_error) co_return std::unexpected(*open_error);
    auto state = std::make_shared<SendState>();
    state->stall = next_send.stall;
    state->write_error = next_send.write_error;
    state->closed = next_send.closed;
    opened.push_back(state);
    co_return std::make_unique<FakeSendStream>(state);
}

asio::awaitable<Result<LaneRecvPtr>> FakeConnection::accept_uni() { return streams_.take(); }

asio::awaitable<Result<std::vector<std::uint8_t>>> FakeConnection::recv_datagram() { return datagrams_.take(); }

std::shared_ptr<RecvState> FakeConnection::peer_opens(std::vector<std::uint8_t> bytes) {
    auto state = std::make_shared<RecvState>();
    state->data.assign(bytes.begin(), bytes.end());
    streams_.put(std::make_unique<FakeRecvStream>(state));
    return state;
}

void FakeConnection::peer_sends_datagram(std::vector<std::uint8_t> datagram) {
    datagrams_.put(std::move(datagram));
}

void FakeConnection::lose() {
    streams_.end();
    datagrams_.end();
}

std::vector<std::uint8_t> header_bytes(std::uint64_t id, std::uint8_t lane) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    out.push_back(lane);
    return out;
}

std::vector<std::uint8_t> datagram_bytes(std::uint64_t id, std::uint8_t kind, std::size_t body) {
    auto out = header_bytes(id, kind);
    out.resize(out.size() + body, 0xab);
    return out;
}

}  // namespace tovrick::link::testing
