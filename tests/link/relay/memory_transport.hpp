#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

#include "base/bounded_queue.hpp"
#include "link/relay/message_transport.hpp"

namespace tovrick::link::testing {

// One direction of an in-memory WebSocket: what one side sends, the other reads.
struct MessageLane {
    explicit MessageLane(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}
    boost::asio::any_io_executor executor;
    BoundedQueue<WsMessage> queue{executor, 1u << 20};
    bool fail_sends = false;
    // While held, sends wait: the writer stays busy with one message.
    bool held = false;
    DoorbellPtr gate = std::make_shared<Doorbell>(executor);
    void release() {
        held = false;
        gate->ring();
    }
};

class LaneSource final : public MessageSource {
public:
    explicit LaneSource(std::shared_ptr<MessageLane> lane) : lane_(std::move(lane)) {}
    boost::asio::awaitable<Result<std::optional<WsMessage>>> read() override {
        auto m = co_await lane_->queue.receive();
        co_return Result<std::optional<WsMessage>>(std::move(m));
    }

private:
    std::shared_ptr<MessageLane> lane_;
};

class LaneSink final : public MessageSink {
public:
    explicit LaneSink(std::shared_ptr<MessageLane> lane) : lane_(std::move(lane)) {}
    boost::asio::awaitable<Result<void>> send(WsMessage::Kind kind, std::span<const std::uint8_t> data) override {
        while (lane_->held) co_await lane_->gate->wait();
        if (lane_->fail_sends) co_return fail("broken pipe");
        WsMessage m{kind, Bytes(data.begin(), data.end())};
        (void)lane_->queue.try_push(m);
        co_return Result<void>{};
    }
    boost::asio::awaitable<void> close() override {
        WsMessage m{WsMessage::Kind::close, {}};
        (void)lane_->queue.try_push(m);
        lane_->queue.close();
        co_return;
    }

private:
    std::shared_ptr<MessageLane> lane_;
};

// The test's side of a relay connection: it injects what the server would send and
// reads what the connection wrote.
struct ScriptedServer {
    explicit ScriptedServer(boost::asio::any_io_executor ex)
        : to_client(std::make_shared<MessageLane>(ex)), from_client(std::make_shared<MessageLane>(ex)) {}

    std::shared_ptr<MessageLane> to_client;
    std::shared_ptr<MessageLane> from_client;

    void send(WsMessage::Kind kind, Bytes data = {}) {
        WsMessage m{kind, std::move(data)};
        (void)to_client->queue.try_push(m);
    }
    void send_frame(Bytes frame) { send(WsMessage::Kind::binary, std::move(frame)); }
    void end() { to_client->queue.close(); }

    // Everything the connection has written so far.
    std::vector<WsMessage> drain() {
        std::vector<WsMessage> out;
        while (auto m = from_client->queue.try_pop()) out.push_back(std::move(*m));
        return out;
    }
};

}  // namespace tovrick::link::testing
