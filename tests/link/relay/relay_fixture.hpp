#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "link/relay/relay_connection.hpp"
#include "memory_transport.hpp"

namespace tovrick::link::testing {

// A relay connection on virtual time whose peer is the test itself.
class RelayFixture : public ::testing::Test {
protected:
    RelayFixture() {
        conn = RelayConnection::start(ctx.get_executor(), clock, "127.0.0.1:443",
                                      std::make_unique<LaneSource>(server.to_client),
                                      std::make_unique<LaneSink>(server.from_client));
        run();
    }
    ~RelayFixture() override {
        conn->close_relay({std::nullopt, "test over"});
        server.end();
        run();
    }

    void run() {
        while (ctx.poll() > 0) {
        }
        ctx.restart();
    }
    void advance(std::chrono::milliseconds by) {
        clock->advance(by);
        run();
    }

    // Starts `task` and runs until nothing is ready; the result is set once it finished.
    template <class T>
    std::shared_ptr<std::optional<T>> spawn(boost::asio::awaitable<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        boost::asio::co_spawn(
            ctx, [](boost::asio::awaitable<T> t, std::shared_ptr<std::optional<T>> o) -> boost::asio::awaitable<void> {
                o->emplace(co_await std::move(t));
            }(std::move(task), out),
            boost::asio::detached);
        run();
        return out;
    }

    // The binary frames the connection wrote, skipping pings.
    std::vector<Bytes> frames() {
        std::vector<Bytes> out;
        for (auto& m : server.drain())
            if (m.kind == WsMessage::Kind::binary) out.push_back(std::move(m.data));
        return out;
    }

    std::shared_ptr<LinkRecvStream> accept() {
        auto s = spawn(conn->accept_stream());
        if (!s->has_value() || !**s) return nullptr;
        return std::make_shared<LinkRecvStream>(std::move(***s));
    }

    boost::asio::io_context ctx;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ScriptedServer server{ctx.get_executor()};
    std::shared_ptr<RelayConnection> conn;
};

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace tovrick::link::testing
