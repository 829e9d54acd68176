#pragma once

// A session of the host engine as the product assembles it, for a controller that
// paired with the pairing code: the controller's half, and the host's half that the
// lending driver hands over.

#include <string>

#include "host_engine_rig.hpp"
#include "lending_driver.hpp"
#include "pairing_controller.hpp"

namespace tovrick::link::e2e {

struct LentSession {
    GreetedController controller;
    AdmittedSession* host;  // while the driver runs
};

inline awaitable<LentSession> lent_session(RelayWorld& world, HostEngineRig& host, LendingDriver& driver) {
    const bool registered = co_await wait_until([&] { return host.code.has_value(); }, kNoHang);
    require(registered, "the host didn't register");
    std::string pairing_code = "246810";
    auto controller = co_await pair_with_host(world, *host.code, std::move(pairing_code));
    const bool lent = co_await wait_until([&] { return driver.session != nullptr; }, kNoHang);
    require(lent, "the host's driver didn't start");
    co_return LentSession{std::move(controller), driver.session};
}

}  // namespace tovrick::link::e2e
