// A lane stream from the peer, cut into reads of every size, through the path reader of
// an ordered lane and of a video frame: every frame handed in lies within its limit and
// within what arrived, and the video reader gives its whole budget back.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/merge/path_reader.hpp"

namespace {

using namespace tovrick::link;

class InputStream final : public PathStream {
public:
    InputStream(std::span<const std::uint8_t> data, std::size_t chunk) : data_(data), chunk_(chunk) {}
    boost::asio::awaitable<tovrick::Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
        const std::size_t n = std::min({into.size(), data_.size(), chunk_});
        if (n > 0) std::memcpy(into.data(), data_.data(), n);
        data_ = data_.subspan(n);
        co_return n;
    }
    void stop() override { data_ = {}; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t chunk_;
};

void read_all(std::span<const std::uint8_t> input, std::size_t chunk, bool video) {
    constexpr std::uint32_t kMaxLen = 4096;
    constexpr std::uint64_t kBudget = 8192;
    boost::asio::io_context io;
    auto inbox = std::make_shared<MergeInbox>(io.get_executor(), 4);
    const auto clock = std::make_shared<ManualClock>();
    const auto tracker = video ? std::make_shared<ArrivalTracker>(clock, kBudget) : std::shared_ptr<ArrivalTracker>{};
    ReaderKind kind;
    if (video) kind = ReaderKind{ReaderKind::Path::Frame, false, 1};
    bool ended = false;
    boost::asio::co_spawn(io, read_path_frames(std::make_shared<InputStream>(input, chunk), kMaxLen, inbox, kind, tracker, clock),
                          [&](std::exception_ptr) { ended = true; });
    std::size_t taken = 0;
    std::size_t items = 0;
    while (true) {
        io.restart();
        std::size_t ran = io.poll();
        while (auto item = inbox->take_item()) {
            ++ran;  // taking may wake the reader
            ++items;
            if (const auto* frame = std::get_if<Bytes>(&item->result)) {
                if (frame->size() > kMaxLen) std::abort();
                taken += 4 + frame->size();
            }
        }
        if (ran == 0) break;
    }
    if (!ended || taken > input.size()) std::abort();
    if (video && items != 1) std::abort();
    if (tracker && !tracker->reserve(kBudget)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] + 1u;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    read_all(input, chunk, false);
    read_all(input, chunk, true);
    return 0;
}
