#pragma once

// A session of the host engine through the relay world, as the product runs it: the
// engine registers, admits a controller made of the link library (it pairs with the
// pairing code) and assembles the session; a lending driver hands the benchmark the
// host's half (send queue, frame senders, histories).

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <stdexcept>
#include <string>

#include "host_engine_rig.hpp"
#include "lending_driver.hpp"
#include "pairing_controller.hpp"

namespace tovrick::link::e2e {

struct EngineSession {
    LendingDriver driver{desk_hello()};
    HostEngineRig host;
    std::optional<GreetedController> controller;

    explicit EngineSession(RelayWorld& world) : host(world, &driver) {
        world.run([&]() -> awaitable<void> {
            const bool registered = co_await wait_until([&] { return host.code.has_value(); }, kNoHang);
            require(registered, "the host didn't register");
            std::string pairing_code = "246810";
            controller.emplace(co_await pair_with_host(world, *host.code, std::move(pairing_code)));
            const bool lent = co_await wait_until([&] { return driver.session != nullptr; }, kNoHang);
            require(lent, "the host's driver didn't start");
        });
    }
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    SessionLink& link() { return driver.session->link; }
};

// Lets the writers on this strand take what is queued.
inline awaitable<void> yield_to_writers() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Offers `frame` to a stream's channel, which holds as few frames as the encoder hands
// it, until the writer has room.
inline awaitable<void> offer_frame(const FrameSender& frames, SharedBytes frame) {
    for (;;) {
        const FrameOffer offer = frames.try_send(frame);
        if (offer == FrameOffer::queued) co_return;
        if (offer == FrameOffer::closed) throw std::runtime_error("the frame channel closed");
        co_await yield_to_writers();
    }
}

}  // namespace tovrick::link::e2e
