#include "link/host/host_status.hpp"

#include <algorithm>

namespace tovrick::link {

void publish_pairing_status(HostStatusWatch& status, const PairingSnapshot& snapshot) {
    const auto paired = std::min(snapshot.paired.size(), max_paired_controllers);
    status.modify([&](HostStatus& s) {
        if (s.pairing_code == snapshot.code && s.paired == paired && s.pairing_locked == snapshot.locked) return false;
        s.pairing_code = snapshot.code;
        s.paired = paired;
        s.pairing_locked = snapshot.locked;
        return true;
    });
}

void publish_server_state(HostStatusWatch& status, ServerState state) {
    status.modify([&](HostStatus& s) {
        if (s.server == state) return false;
        s.server = std::move(state);
        return true;
    });
}

}  // namespace tovrick::link
