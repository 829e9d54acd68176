#include "link/merge/path_reader.hpp"

#include <algorithm>
#include <array>

#include "proto/frame_reader.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;

using ReadResult = std::variant<Bytes, ReaderEnd, Error>;

constexpr std::size_t kFirstCapacity = 65536;

Error unexpected_eof() { return Error{"unexpected end of file"}; }

// Bytes a video reader holds against the merge's budget, given back when it is done.
class Reservation {
public:
    explicit Reservation(ArrivalTracker* tracker) : tracker_(tracker) {}
    ~Reservation() {
        if (tracker_) tracker_->release(held_);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    bool grow(std::uint64_t bytes) {
        if (tracker_ && !tracker_->reserve(bytes)) return false;
        held_ += bytes;
        return true;
    }

private:
    ArrivalTracker* tracker_;
    std::uint64_t held_ = 0;
};

asio::awaitable<ReadResult> read_one(PathStream& stream, std::uint32_t max_len, ArrivalTracker* tracker, Clock& clock,
                                     ReaderProgress& progress, std::uint64_t& arrival_us) {
    std::array<std::uint8_t, 4> prefix{};
    std::size_t have = 0;
    while (have < prefix.size()) {
        auto n = co_await stream.read_some(std::span(prefix).subspan(have));
        if (!n) co_return n.error();
        if (*n == 0) {
            if (have == 0) co_return ReaderEnd{};
            co_return unexpected_eof();
        }
        have += *n;
    }
    std::uint32_t len = 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) len |= std::uint32_t{prefix[i]} << (8 * i);
    if (len > max_len) co_return proto::frame_too_large(len);

    arrival_us = clock.micros();
    if (tracker) tracker->record_arrival(progress);

    Reservation reservation(tracker);
    Bytes body;
    std::size_t filled = 0;
    while (filled < len) {
        if (filled == body.size()) {
            const std::size_t grown = std::min<std::size_t>(len, body.empty() ? kFirstCapacity : 2 * body.size());
            if (!reservation.grow(grown - body.size()))
                co_return Error{"video readers hold too much unfinished data"};
            body.resize(grown);
        }
        auto n = co_await stream.read_some(std::span(body).subspan(filled));
        if (!n) co_return n.error();
        if (*n == 0) co_return unexpected_eof();
        filled += *n;
        if (tracker) tracker->record_arrival(progress);
    }
    body.resize(len);
    co_return body;
}

}  // namespace

asio::awaitable<void> read_path_frames(std::shared_ptr<PathStream> stream, std::uint32_t max_len,
                                       std::shared_ptr<MergeInbox> inbox, ReaderKind kind,
                                       std::shared_ptr<ArrivalTracker> tracker, std::shared_ptr<Clock> clock) {
    ReaderProgress progress{kind.reader, std::nullopt, std::chrono::nanoseconds{0}};
    for (;;) {
        ReaderItem item;
        item.kind = kind;
        item.result = co_await read_one(*stream, max_len, tracker.get(), *clock, progress, item.arrival_us);
        item.stall = progress.stall;
        const bool last = tracker || !std::holds_alternative<Bytes>(item.result);
        co_await inbox->put(std::move(item));
        if (last) co_return;
    }
}

}  // namespace tovrick::link
