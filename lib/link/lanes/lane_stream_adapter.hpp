#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "link/lanes/lane_transport.hpp"

namespace tovrick::link {

// Lane streams over a transport's own stream halves. `Recv` needs read_exact(span) and
// read_some(span) returning expected values whose errors have text(), and stop(code);
// `Send` needs set_priority(priority), write_all(span) returning such an expected
// value, finish() and reset(code) (their results, if any, are not needed). Releasing
// the adapter releases the half, with the half's own finish or stop on release.
template <class Recv>
class LaneRecvAdapter final : public LaneRecvStream {
public:
    explicit LaneRecvAdapter(Recv stream) : stream_(std::move(stream)) {}

    boost::asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> out) override {
        auto read = co_await stream_.read_exact(out);
        if (!read) co_return fail(read.error().text());
        co_return Result<void>{};
    }
    boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
        auto read = co_await stream_.read_some(out);
        if (!read) co_return fail(read.error().text());
        co_return *read;
    }
    void stop(std::uint32_t code) override { stream_.stop(code); }

private:
    Recv stream_;
};

template <class Send>
class LaneSendAdapter final : public LaneSendStream {
public:
    explicit LaneSendAdapter(Send stream) : stream_(std::move(stream)) {}

    Result<void> set_priority(std::int32_t priority) override {
        stream_.set_priority(priority);
        return {};
    }
    boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override {
        auto written = co_await stream_.write_all(bytes);
        if (!written) co_return fail(written.error().text());
        co_return Result<void>{};
    }
    std::size_t head_room() const override {
        if constexpr (requires { stream_.frame_head_size(); })
            return stream_.frame_head_size();
        else
            return 0;
    }
    boost::asio::awaitable<Result<void>> write_buffer(std::vector<std::uint8_t> buffer, std::size_t skip) override {
        if constexpr (requires { stream_.write_buffer(std::move(buffer), skip); }) {
            auto written = co_await stream_.write_buffer(std::move(buffer), skip);
            if (!written) co_return fail(written.error().text());
            co_return Result<void>{};
        } else {
            co_return co_await LaneSendStream::write_buffer(std::move(buffer), skip);
        }
    }
    void finish() override { (void)stream_.finish(); }
    void reset(std::uint32_t code) override { (void)stream_.reset(code); }

private:
    Send stream_;
};

template <class Recv>
LaneRecvPtr adapt_recv_stream(Recv stream) {
    return std::make_unique<LaneRecvAdapter<Recv>>(std::move(stream));
}

template <class Send>
LaneSendPtr adapt_send_stream(Send stream) {
    return std::make_unique<LaneSendAdapter<Send>>(std::move(stream));
}

}  // namespace tovrick::link
