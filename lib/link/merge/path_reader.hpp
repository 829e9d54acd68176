#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "link/merge/arrival_tracker.hpp"
#include "link/merge/merge_inbox.hpp"
#include "link/merge/path_stream.hpp"

namespace tovrick::link {

// Reads length-prefixed frames from one stream and hands each in; a video reader
// (with a tracker) hands in exactly one item, an ordered reader goes on until its
// stream ends or fails. Arrivals are stamped on `clock`.
boost::asio::awaitable<void> read_path_frames(std::shared_ptr<PathStream> stream, std::uint32_t max_len,
                                              std::shared_ptr<MergeInbox> inbox, ReaderKind kind,
                                              std::shared_ptr<ArrivalTracker> tracker, std::shared_ptr<Clock> clock);

}  // namespace tovrick::link
