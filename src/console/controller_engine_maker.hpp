#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "console/console_connection.hpp"

namespace tovrick::console {

// Each console connection gets a controller engine of its own, on a strand of
// `executor`, reaching the server with the connection's relay settings under the
// console's identity, its server task started.
ConsoleEngineMaker controller_engine_maker(boost::asio::any_io_executor executor);

}  // namespace tovrick::console
