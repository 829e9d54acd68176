#pragma once

#include "shell/app_state.hpp"

namespace tovrick::shell {

// Switches the console service on (the main window shows) or off (it is destroyed);
// a request for the current state does nothing. Off wipes the console's identity;
// on loads it from config.toml, creating and saving one when there is none.
void set_console_service(AppState& app, bool on);

}  // namespace tovrick::shell
