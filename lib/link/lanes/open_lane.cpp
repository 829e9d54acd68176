/*
 * Opens outgoing session lanes and identifies incoming ones by the fixed-size header at the front
 * of the stream. The waiting steps race a sleep on the given clock: index 0 of the result is the
 * transport's outcome, index 1 the deadline. An error Result still wins the race at index 0, so
 * the value has to be checked after the index.
 */
#include "link/lanes/open_lane.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tovrick::link {

using namespace boost::asio::experimental::awaitable_operators;

boost::asio::awaitable<Result<LaneSendPtr>> open_lane(LaneConnection& connection, Clock& clock,
                                                      std::uint64_t id, LaneKind kind) {
    // Checked before anything is opened, so a refused kind leaves no stray stream.
    const auto header = LaneHeader{id, kind}.encode();
    if (!header) co_return std::unexpected(header.error());

    auto opened = co_await (connection.open_uni() || clock.sleep_until(clock.now() + kLaneOpenDeadline));
    if (opened.index() == 1) co_return fail("timed out opening a session lane");
    auto stream = std::move(std::get<0>(opened));
    if (!stream) co_return std::unexpected(stream.error());

    // Set before the header is written, so the lane's first bytes already go out under its
    // priority.
    if (auto set = (*stream)->set_priority(lane_priority(kind)); !set) co_return std::unexpected(set.error());

    // The deadline is counted afresh, so a slow open takes nothing from the header's 5 s; a call
    // can last about 10 s in all.
    auto written = co_await ((*stream)->write_all(*header) || clock.sleep_until(clock.now() + kLaneHeaderDeadline));
    if (written.index() == 1) {
        (*stream)->reset(0);
        co_return fail("timed out writing a session header");
    }
    if (auto& result = std::get<0>(written); !result) {
        (*stream)->reset(0);
        co_return std::unexpected(result.error());
    }
    co_return std::move(*stream);
}

boost::asio::awaitable<std::optional<LaneArrival>> read_lane_header(LaneRecvPtr stream, Clock& clock) {
    std::array<std::uint8_t, LaneHeader::kSize> bytes{};
    auto read = co_await (stream->read_exact(bytes) || clock.sleep_until(clock.now() + kLaneHeaderDeadline));
    // A read that ended in time may still have failed, for instance on a stream shorter than the
    // header, and then the bytes must not be decoded.
    const bool arrived = read.index() == 0 && std::get<0>(read).has_value();
    const auto header = arrived ? LaneHeader::decode(bytes) : std::nullopt;
    if (!header) {
        stream->stop(0);
        co_return std::nullopt;
    }
    co_return LaneArrival{header->session_id, header->kind, std::move(stream)};
}

}  // namespace tovrick::link
