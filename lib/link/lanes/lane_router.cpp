#include "link/lanes/lane_router.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <functional>

#include "link/lanes/open_lane.hpp"

namespace tovrick::link {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using Deliver = std::function<void(LaneArrival)>;

boost::asio::awaitable<void> read_and_deliver(LaneRecvPtr stream, std::shared_ptr<Clock> clock, Deliver deliver) {
    if (auto arrival = co_await read_lane_header(std::move(stream), *clock)) deliver(std::move(*arrival));
}

// Each stream's header is read by a task of its own, so a silent stream delays nobody
// but itself.
boost::asio::awaitable<void> accept_streams(LaneConnection& connection, TaskSet& readers,
                                            const std::shared_ptr<Clock>& clock, const Deliver& deliver) {
    while (true) {
        auto stream = co_await connection.accept_uni();
        if (!stream) co_return;
        readers.spawn(read_and_deliver(std::move(*stream), clock, deliver));
    }
}

template <class OnDatagram>
boost::asio::awaitable<void> accept_datagrams(LaneConnection& connection, OnDatagram on_datagram) {
    constexpr std::size_t kSessionIdSize = 8;
    while (true) {
        auto datagram = co_await connection.recv_datagram();
        if (!datagram) co_return;
        if (datagram->size() >= kSessionIdSize) on_datagram(*datagram);
    }
}

// Streams and datagrams run as two loops side by side, so neither source can starve the
// other; whichever fails first ends both, and the header readers still running.
template <class OnDatagram>
boost::asio::awaitable<void> serve(LaneConnection& connection, const std::shared_ptr<Clock>& clock,
                                   std::optional<LaneRecvPtr> first, const Deliver& deliver, OnDatagram on_datagram) {
    TaskSet readers(co_await boost::asio::this_coro::executor);
    if (first) readers.spawn(read_and_deliver(std::move(*first), clock, deliver));
    co_await (accept_streams(connection, readers, clock, deliver) || accept_datagrams(connection, on_datagram));
}

}  // namespace

boost::asio::awaitable<void> accept_lanes(std::shared_ptr<LaneConnection> connection,
                                          std::shared_ptr<LaneTable> table, std::shared_ptr<Clock> clock) {
    const Deliver deliver = [table, clock](LaneArrival arrival) {
        table->deliver_stream(arrival.id, arrival.kind, std::move(arrival.stream), clock->now());
    };
    co_await serve(*connection, clock, std::nullopt, deliver,
                   [&table](std::span<const std::uint8_t> datagram) { table->deliver_datagram(datagram); });
}

std::pair<std::shared_ptr<LaneTable>, TaskHandle> spawn_lane_router(const boost::asio::any_io_executor& executor,
                                                                    std::shared_ptr<LaneConnection> connection,
                                                                    std::shared_ptr<Clock> clock) {
    auto table = std::make_shared<LaneTable>(executor);
    auto task = spawn_task(executor, accept_lanes(std::move(connection), table, std::move(clock)));
    return {std::move(table), std::move(task)};
}

boost::asio::awaitable<void> run_lanes(std::shared_ptr<LaneConnection> connection, std::shared_ptr<Clock> clock,
                                       std::uint64_t id, LaneSenders senders, std::optional<LaneRecvPtr> first) {
    // A direct connection belongs to one session: anything naming another is refused.
    const Deliver deliver = [id, senders](LaneArrival arrival) {
        if (arrival.id == id)
            route_lane_stream(senders, arrival.kind, std::move(arrival.stream), true);
        else
            arrival.stream->stop(0);
    };
    co_await serve(*connection, clock, std::move(first), deliver, [id, &senders](std::span<const std::uint8_t> datagram) {
        if (leading_session_id(datagram) == id) dispatch_datagram(senders, datagram, true);
    });
}

}  // namespace tovrick::link
