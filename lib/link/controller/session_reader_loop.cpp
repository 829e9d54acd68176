#include <boost/asio/this_coro.hpp>

#include "link/controller/session_reader.hpp"
#include "link/lanes/task_set.hpp"
#include "link/session/receive_filter.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;

struct LaneItem {
    bool bulk = false;
    Result<std::optional<proto::HostMsg>> read;
};
struct ControlDatagramItem {
    std::optional<ControlDatagram> datagram;  // none: the source ended
};
struct AudioDatagramItem {
    std::optional<Datagram> datagram;
};
struct ReceiverItem {
    std::optional<FromHost> item;  // none: no receiver remains
};
using ReaderInput = std::variant<LaneItem, ControlDatagramItem, AudioDatagramItem, ReceiverItem>;
using ReaderInputs = BoundedQueue<ReaderInput>;
constexpr std::size_t kReaderInputPlaces = 8;

// Each source is read by a producer of its own (items are named before they are pushed:
// g++ 12 mishandles a temporary passed by value into a coroutine); the reader takes their items one at a
// time from one channel, so no read is ever abandoned half-way.
asio::awaitable<void> pump_lane(std::shared_ptr<PathMerge> merge, bool bulk, std::shared_ptr<ReaderInputs> out) {
    for (;;) {
        auto read = co_await receive_session_message<proto::HostMsg>(*merge, bulk ? FrameClass::Bulk : FrameClass::Control);
        const bool last = !read || !*read;
        ReaderInput item = LaneItem{bulk, std::move(read)};
        if (!co_await out->push(std::move(item)) || last) co_return;
    }
}

template <class T, class Item>
asio::awaitable<void> pump_channel(std::shared_ptr<ChannelReceiver<T>> channel, std::shared_ptr<ReaderInputs> out) {
    for (;;) {
        auto next = co_await channel->receive();
        const bool last = !next;
        ReaderInput item = Item{std::move(next)};
        if (!co_await out->push(std::move(item)) || last) co_return;
    }
}

asio::awaitable<void> pump_receivers(std::shared_ptr<FromHostChannel> channel, std::shared_ptr<ReaderInputs> out) {
    for (;;) {
        auto next = co_await channel->receive();
        const bool last = !next;
        ReaderInput item = ReceiverItem{std::move(next)};
        if (!co_await out->push(std::move(item)) || last) co_return;
    }
}

std::optional<Problem> handle_lane(SessionReader& reader, LaneItem& item) {
    if (!item.read) return to_controller_error(item.read.error());
    if (!*item.read) {
        if (item.bulk) return std::nullopt;
        return Problem::failed("control stream ended");
    }
    return reader.handle_message(std::move(**item.read));
}

}  // namespace

asio::awaitable<Problem> run_session_reader(ReaderContext context, ReaderSources sources) {
    const auto executor = co_await asio::this_coro::executor;
    auto inputs = std::make_shared<ReaderInputs>(executor, kReaderInputPlaces);
    TaskSet pumps(executor);
    pumps.spawn(pump_lane(sources.control, false, inputs));
    if (sources.bulk) pumps.spawn(pump_lane(sources.bulk, true, inputs));
    if (sources.control_datagrams)
        pumps.spawn(pump_channel<ControlDatagram, ControlDatagramItem>(sources.control_datagrams, inputs));
    if (sources.audio_datagrams)
        pumps.spawn(pump_channel<Datagram, AudioDatagramItem>(sources.audio_datagrams, inputs));
    std::size_t receivers = sources.from_host ? sources.receivers : 0;
    if (receivers > 0) pumps.spawn(pump_receivers(sources.from_host, inputs));

    SessionReader reader(std::move(context));
    for (;;) {
        auto input = co_await inputs->receive();
        if (!input) co_return Problem::failed("Bug: the reader's sources went away");
        std::optional<Problem> end;
        if (auto* lane = std::get_if<LaneItem>(&*input)) {
            end = handle_lane(reader, *lane);
        } else if (auto* control = std::get_if<ControlDatagramItem>(&*input)) {
            if (control->datagram) reader.handle_control_datagram(*control->datagram);
        } else if (auto* audio = std::get_if<AudioDatagramItem>(&*input)) {
            if (audio->datagram) end = reader.handle_audio_datagram(*audio->datagram);
        } else if (auto& from = std::get<ReceiverItem>(*input).item) {
            if (std::holds_alternative<from_host::ReceiverDone>(*from) && receivers > 0) --receivers;
            end = reader.handle_from_host(std::move(*from));
        }
        if (end) co_return std::move(*end);
    }
}

}  // namespace tovrick::link
