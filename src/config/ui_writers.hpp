#pragma once

#include "base/error.hpp"
#include "config/settings.hpp"

namespace tovrick::config {

// Persist what the user changes in the main window. They block (file I/O under the
// settings lock) and return errors without logging them.
Result<void> save_theme(Theme theme);
Result<void> save_language(Language language);
Result<void> save_autostart(bool on);
// Both keys in one document and one write, channel first.
Result<void> save_update_settings(UpdateChannel channel, bool check);
// One root switch such as `lock_on_end`, with its standard comment when it is new.
Result<void> save_switch(std::string_view key, bool on);

}  // namespace tovrick::config
