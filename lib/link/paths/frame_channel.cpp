#include "link/paths/frame_channel.hpp"

#include "base/doorbell.hpp"

namespace tovrick::link {

class FrameChannel {
public:
    FrameChannel(const boost::asio::any_io_executor& executor, std::size_t places)
        : places_(places), doorbell_(executor) {}

    FrameOffer offer(SharedBytes frame) {
        {
            const std::lock_guard lock(mutex_);
            if (receiver_gone_) return FrameOffer::closed;
            if (frames_.size() >= places_) return FrameOffer::full;
            frames_.push_back(std::move(frame));
        }
        ring();
        return FrameOffer::queued;
    }
    void senders_released() {
        {
            const std::lock_guard lock(mutex_);
            senders_gone_ = true;
        }
        ring();
    }
    void receiver_released() {
        const std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        frames_.clear();
    }
    boost::asio::awaitable<std::optional<SharedBytes>> receive() {
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (!frames_.empty()) {
                    SharedBytes frame = std::move(frames_.front());
                    frames_.pop_front();
                    co_return frame;
                }
                if (senders_gone_) co_return std::nullopt;
            }
            co_await doorbell_.wait();
        }
    }

private:
    void ring() { doorbell_.ring(); }

    const std::size_t places_;
    std::mutex mutex_;
    std::deque<SharedBytes> frames_;
    bool senders_gone_ = false;
    bool receiver_gone_ = false;
    Doorbell doorbell_;
};

struct FrameSender::Token {
    std::shared_ptr<FrameChannel> channel;
    ~Token() { channel->senders_released(); }
};

FrameOffer FrameSender::try_send(SharedBytes frame) const { return token_->channel->offer(std::move(frame)); }

FrameReceiver::~FrameReceiver() {
    if (channel_) channel_->receiver_released();
}

boost::asio::awaitable<std::optional<SharedBytes>> FrameReceiver::receive() { return channel_->receive(); }

std::pair<FrameSender, FrameReceiver> make_frame_channel(const boost::asio::any_io_executor& executor,
                                                         std::size_t places) {
    auto channel = std::make_shared<FrameChannel>(executor, places);
    FrameSender sender;
    sender.token_ = std::shared_ptr<FrameSender::Token>(new FrameSender::Token{channel});
    return {std::move(sender), FrameReceiver(std::move(channel))};
}

}  // namespace tovrick::link
