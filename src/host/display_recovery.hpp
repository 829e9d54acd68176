#pragma once

namespace tovrick::host {

// Undoes display changes an earlier run left behind. This build drives no virtual
// display and no privacy mode, so there is never anything to undo.
void recover_display_state();

}  // namespace tovrick::host
