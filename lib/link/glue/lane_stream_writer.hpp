#pragma once

#include "link/lanes/lane_transport.hpp"
#include "link/session/session_writer.hpp"

namespace tovrick::link {

// A session writer's lane over an opened lane stream, whatever its transport.
class LaneStreamWriter final : public LaneWriter {
public:
    explicit LaneStreamWriter(LaneSendPtr stream) : stream_(std::move(stream)) {}

    boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> bytes) override {
        return stream_->write_all(bytes);
    }
    boost::asio::awaitable<Result<void>> finish() override;

private:
    LaneSendPtr stream_;
};

}  // namespace tovrick::link
