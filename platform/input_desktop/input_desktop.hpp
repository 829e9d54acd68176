#pragma once

// Which desktop receives the user's input, and whether the calling thread sits on it.
// An X11 session has one desktop, "Default", and every thread is on it; a test can make
// input go to another desktop (a lock or logon screen) to show how callers react.

#include <optional>
#include <string>

namespace tovrick::platform {

// Attaches the calling thread to the input desktop; true when it already was there.
bool switch_to_input_desktop();

// True when the input desktop is "Default" (in any ASCII case) and the calling thread
// is attached to it.
bool on_default_input_desktop();

// Test hook: input goes to the desktop of this name until it is reset with none.
void simulate_input_desktop(std::optional<std::string> name);

}  // namespace tovrick::platform
