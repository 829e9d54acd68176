#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace tovrick::host {

// The small pool that file writes and other blocking calls of the host run on.
boost::asio::any_io_executor blocking_executor();

}  // namespace tovrick::host
