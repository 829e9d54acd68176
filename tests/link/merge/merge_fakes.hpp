/*
 * Lets a test play both ends of a merge without a network, real cryptography or long waits. Bytes
 * go through seal and framed into a StreamFeed, whose queue a FakeStream empties; the merge cuts
 * them back into frames and gives sealed bodies to FakeOpener, which checks the counter and the
 * byte-sum tag. Feed and stream share one queue, so a test may load data before the merge runs or
 * while it does. run drives a coroutine on the test's own io_context until it has a result, and
 * pending tasks stand still whenever that context is not being run.
 */
#pragma once

// Fake lane streams, a fake opener with the secure channel's replay rules, and a
// virtual clock for merge tests.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <memory>
#include <variant>

#include "link/media/le_bytes.hpp"
#include "link/media/media_header.hpp"
#include "link/clock/clock.hpp"
#include "link/merge/path_merge.hpp"

namespace tovrick::link::test {

// Sealing stand-in: plaintext, a 16-byte tag (the plaintext's byte sum), the counter.
inline Bytes seal(Bytes plaintext, std::uint64_t counter) {
    // The sum wraps at 256. {1, 2, 3} gives 6, and the sealed body is 3 + 16 + 8 = 27 bytes; with
    // no plaintext it is still 24.
    std::uint8_t sum = 0;
    for (auto b : plaintext) sum = static_cast<std::uint8_t>(sum + b);
    plaintext.insert(plaintext.end(), 16, sum);
    const std::size_t at = plaintext.size();
    plaintext.resize(at + 8);
    put_le(plaintext.data() + at, counter, 8);
    return plaintext;
}

// u32 LE length, then the sealed body.
inline Bytes framed(const Bytes& sealed) {
    // The length leaves out its own four bytes, so a 27-byte body takes 31 bytes on the stream.
    Bytes out(4);
    put_le(out.data(), sealed.size(), 4);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

class FakeOpener final : public LaneOpener {
public:
    // With `window` false only the exact next counter is taken. With it true, newer counters and
    // unseen ones up to 128 back are taken, even those just below `start`, because no bit is set
    // at first.
    FakeOpener(bool window, std::uint64_t start) : window_(window), next_(start) {}

    std::uint64_t next_counter() const override { return next_; }
    bool admits(std::uint64_t c) const override {
        if (!window_) return c == next_;
        if (c >= next_) return true;
        // Age 0 is the newest counter below next_. With next_ at 201, counter 150 has age 50 and
        // may pass, while counter 50 has age 150 and may not. Testing the age first keeps the
        // shift below 128.
        const std::uint64_t age = next_ - 1 - c;
        return age < 128 && ((seen_ >> age) & 1) == 0;
    }
    // Leaves the plaintext where it is and returns its length. State changes only after counter
    // and tag have passed, so a refused frame does not use up its counter.
    Result<std::size_t> open(std::span<std::uint8_t> sealed) override {
        if (sealed.size() < 24) return fail("a session frame is too short");
        const std::uint64_t c = get_le(sealed.data() + sealed.size() - 8, 8);
        if (!admits(c)) return fail("a session frame was dropped, reordered or replayed");
        const std::size_t len = sealed.size() - 24;
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < len; ++i) sum = static_cast<std::uint8_t>(sum + sealed[i]);
        if (sealed[len] != sum) return fail("a session frame failed authentication");
        if (!window_) {
            ++next_;
        } else if (c < next_) {
            // A late counter only sets its own bit; next_ must not move back.
            seen_ |= static_cast<unsigned __int128>(1) << (next_ - 1 - c);
        } else {
            const std::uint64_t gap = c - next_;
            // Shifts the history so that bit 0 stands for c. From next_ 11 with 10 seen, counter
            // 12 gives gap 1 and the bits 101: 12 and 10 seen, 11 still open. A gap of 127 would
            // need a shift by 128, which is undefined for this type, and no older bit would
            // survive it anyway.
            seen_ = gap >= 127 ? 1 : (seen_ << (gap + 1)) | 1;
            next_ = c + 1;
        }
        return len;
    }

private:
    bool window_;
    std::uint64_t next_;
    unsigned __int128 seen_ = 0;
};

// A stream fed by the test: data chunks, a clean end or a failure.
struct Chunk {
    std::variant<Bytes, std::monostate, Error> what;
};

class FakeStream final : public PathStream {
public:
    explicit FakeStream(std::shared_ptr<UnboundedQueue<Chunk>> chunks) : chunks_(std::move(chunks)) {}

    boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
        // A loop, because an empty chunk must not be returned as 0, which would mean the end of
        // the stream.
        while (at_ == current_.size()) {
            auto chunk = co_await chunks_->receive();
            if (!chunk || std::holds_alternative<std::monostate>(chunk->what)) co_return 0;
            if (auto* e = std::get_if<Error>(&chunk->what)) co_return std::unexpected(*e);
            current_ = std::get<Bytes>(chunk->what);
            at_ = 0;
        }
        // Hands out at most one chunk per call and keeps the rest, so chunk borders need not match
        // frame borders.
        const std::size_t n = std::min(into.size(), current_.size() - at_);
        std::copy_n(current_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
        at_ += n;
        co_return n;
    }
    // Closes the queue shared with the feed, not just this stream's view of it.
    void stop() override { chunks_->close(); }

private:
    std::shared_ptr<UnboundedQueue<Chunk>> chunks_;
    Bytes current_;
    std::size_t at_ = 0;
};

// The feeding end of a fake stream.
struct StreamFeed {
    std::shared_ptr<UnboundedQueue<Chunk>> chunks;

    explicit StreamFeed(boost::asio::io_context& ctx)
        : chunks(std::make_shared<UnboundedQueue<Chunk>>(ctx.get_executor())) {}
    // Streams made from one feed draw from the same queue, so a chunk reaches only one of them.
    // Copies of a feed share the queue too.
    std::unique_ptr<PathStream> stream() const { return std::make_unique<FakeStream>(chunks); }
    void data(Bytes bytes) const { chunks->try_push(Chunk{std::move(bytes)}); }
    void end() const { chunks->try_push(Chunk{std::monostate{}}); }
    void failure(std::string text) const { chunks->try_push(Chunk{Error{std::move(text)}}); }
};

// The merge's clock, moved only forward and only by the test.
struct VirtualTime {
    std::shared_ptr<ManualClock> manual = started_clock();
    // Initialised from `manual`, so it must stay declared after it.
    MergeInstant start = manual->now();

    std::shared_ptr<Clock> clock() const { return manual; }
    MergeInstant now() const { return manual->now(); }
    void advance(std::chrono::microseconds d) const { manual->advance(d); }
    MergeInstant at(std::chrono::microseconds since_start) const { return start + since_start; }

private:
    // Far from the clock's zero, so instants a wait subtracts from stay after it.
    static std::shared_ptr<ManualClock> started_clock() {
        auto clock = std::make_shared<ManualClock>();
        clock->advance(std::chrono::hours(2000));
        return clock;
    }
};

// A video packet: header (class 0 keyframe, class 1 with a reference, class 2 otherwise)
// and a small payload, sealed under `counter`.
inline Bytes video_frame(std::uint64_t counter, std::uint32_t seq, int cls, std::uint32_t reference = 0,
                         std::size_t payload = 16) {
    MediaHeader h;
    h.flags = cls == 0 ? kVideoKeyframe : 0;
    h.seq = seq;
    if (cls == 1) h.reference = reference;
    Bytes plain = h.encode();
    plain.resize(plain.size() + payload, 0x5a);
    return seal(std::move(plain), counter);
}

// "D12" delivered frame 12, "S12" skipped, "M10" missing after decoded 10, "W10" waiting.
inline std::string describe(const MergedItem& item) {
    if (const auto* d = std::get_if<Delivered>(&item)) return "D" + std::to_string(media_seq(d->plaintext));
    if (const auto* s = std::get_if<Skipped>(&item)) return "S" + std::to_string(s->frame);
    if (const auto* m = std::get_if<Missing>(&item)) return "M" + std::to_string(m->decoded);
    return "W" + std::to_string(std::get<Waiting>(item).decoded);
}

template <class T>
T run(boost::asio::io_context& ctx, boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(ctx, std::move(task), boost::asio::use_future);
    // An io_context that ran out of work stays stopped until it is restarted, so without this a
    // second run on the same context would do nothing.
    ctx.restart();
    // Gives up when no handler ran for 5 seconds or no work is left. An exception thrown by the
    // task comes out of get().
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        if (ctx.run_one_for(std::chrono::seconds(5)) == 0) throw std::runtime_error("the merge is stuck");
    return future.get();
}

}  // namespace tovrick::link::test
