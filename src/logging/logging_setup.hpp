#pragma once

#include <string_view>

namespace tovrick::app {

// The desktop application: TOVRICK_LOG (else the default filter), standard error,
// UTC time stamps, colours unless NO_COLOR holds a non-empty value.
void init_desktop_logging();

// The host agent, the service and the terminal child: TOVRICK_LOG (else the default
// filter), no time stamp, never colours, every line through write_debug_log.
void init_logging();

// The other command-line roles: fixed "info" filter, standard error, time stamps, no colours.
void init_cli_logging();

// Servers run from a shell or a supervisor: TOVRICK_LOG (else the default filter),
// standard error, time stamps, no colours.
void init_server_logging();

// One formatted line to the debugger output, prefixed "Tovrick: ", with invalid
// UTF-8 replaced. An empty line is dropped.
void write_debug_log(std::string_view formatted);

}  // namespace tovrick::app
