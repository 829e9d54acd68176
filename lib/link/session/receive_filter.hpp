#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "link/merge/path_merge.hpp"
#include "link/queue/queued_frame.hpp"
#include "proto/controller_msg.hpp"
#include "proto/host_msg.hpp"

namespace tovrick::link {

// One opened frame body of a lane of class `lane`: the message; nothing for a message
// of a newer peer whose top-level variant is unknown (traced and dropped); otherwise the
// decoding error, or "a message on the wrong lane" for a message of the other class.
// `Msg` is the peer's direction: HostMsg on the controller, ControllerMsg on the host.
template <class Msg>
Result<std::optional<Msg>> filter_session_message(std::span<const std::uint8_t> body, FrameClass lane);

// The next message of the lane read through its merge, skipping what the filter drops
// and every item that is not a delivered frame; nothing once the lane has ended.
template <class Msg>
boost::asio::awaitable<Result<std::optional<Msg>>> receive_session_message(PathMerge& merge, FrameClass lane);

}  // namespace tovrick::link
