#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/bounded_queue.hpp"
#include "link/clock/clock.hpp"
#include "link/relay/message_transport.hpp"
#include "link/relay/relay_close.hpp"
#include "link/relay/relay_stream.hpp"

namespace tovrick::link {

struct RelayTimings {
    std::chrono::milliseconds idle_timeout{30'000};
    std::chrono::milliseconds keep_alive{10'000};
    // How long the reader waits for room in one stream's full receive queue before it
    // gives that stream up, so one stalled reader cannot freeze the whole connection.
    std::chrono::milliseconds stream_room_wait{1'000};
    // Events one incoming stream's receive queue holds, each at most one chunk.
    std::size_t stream_queue_events = kRelayStreamQueue;
};

// The WebSocket form of a server connection: one shared record plus a reader and a
// writer task. Everything else talks to it through its queues and its close state.
class RelayConnection : public std::enable_shared_from_this<RelayConnection> {
    struct Private {};

public:
    static constexpr std::size_t kNormalQueue = 256;
    static constexpr std::size_t kDatagramQueue = 128;
    static constexpr std::size_t kLowQueue = 256;
    static constexpr std::size_t kIncomingStreams = 256;
    static constexpr std::size_t kPongQueue = 16;
    static constexpr std::size_t kMaxIncomingTracked = 256;
    static constexpr std::int32_t kFirstStreamPriority = 10;

    // Builds the record and starts the writer, then the reader, on `executor` (a strand
    // when the transport needs one).
    static std::shared_ptr<RelayConnection> start(boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock,
                                                  std::string server_address, std::unique_ptr<MessageSource> source,
                                                  std::unique_ptr<MessageSink> sink, RelayTimings timings = {});

    RelayConnection(Private, boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock,
                    std::string server_address, RelayTimings timings);

    // The first stream's halves; handed out once.
    std::optional<std::pair<LinkSendStream, LinkRecvStream>> take_first_stream();
    // The next stream the peer opened; nullopt once the reader has ended.
    boost::asio::awaitable<std::optional<LinkRecvStream>> accept_stream();
    // nullopt once the reader has ended, or once datagrams are routed elsewhere.
    boost::asio::awaitable<std::optional<Bytes>> recv_datagram();
    // Where a server hands each received datagram instead of `recv_datagram`: called on
    // the reader's strand with the whole Datagram frame, its tag first, so a party's
    // datagrams are forwarded without a hop through another task. Datagrams that came
    // before the route was set are dropped.
    using DatagramRoute = std::function<void(Bytes frame)>;
    void route_datagrams(DatagramRoute route);
    // Opens a stream towards the peer: takes the next id, registers its stop notifier and
    // queues the `Open` frame.
    boost::asio::awaitable<std::expected<LinkSendStream, StreamWriteError>> open_stream(std::int32_t priority);
    StreamResult<DatagramError> send_datagram(Bytes payload);
    // Queues a Datagram frame received on another connection as it came, tag and all.
    StreamResult<DatagramError> send_datagram_frame(Bytes frame);
    // Whether the writer's datagram queue takes one more now.
    bool datagram_room() const { return datagrams_out_.size() < kDatagramQueue; }

    void close_relay(RelayClose close) { close_.record(std::move(close)); }
    // The recorded close, waiting for it when none is recorded yet.
    boost::asio::awaitable<RelayClose> connection_closed();
    // Sends a `Close` frame with `code` and `reason` and records the close; once only.
    void close_connection(std::uint32_t code, std::string reason);

    std::optional<RelayClose> close_record() const { return close_.get(); }
    std::uint64_t number() const { return number_; }
    const std::string& server_address() const { return server_address_; }
    const boost::asio::any_io_executor& executor() const { return executor_; }

    // Used by the stream halves.
    BoundedQueue<Bytes>& normal_queue() { return normal_; }
    BoundedQueue<Bytes>& low_queue() { return low_; }
    void unregister_stop(std::uint32_t id);
    // Queues a control frame without waiting: at once when there is room and nothing waits
    // before it, else behind the waiting ones, which one background task moves on in
    // order; dropped when the connection is gone.
    void send_control(BoundedQueue<Bytes>& queue, Bytes frame);

private:
    struct PendingStream {
        std::uint32_t id;
        std::shared_ptr<RelayEventQueue> queue;
    };
    struct Inbound {
        Result<std::optional<WsMessage>> message;
    };
    enum class Delivery { delivered, receiver_closed, gave_up, leave };
    struct WaitingControl {
        BoundedQueue<Bytes>* queue = nullptr;
        Bytes frame;
    };
    class Reader;

    static boost::asio::awaitable<void> run_writer(std::shared_ptr<RelayConnection> self,
                                                   std::unique_ptr<MessageSink> sink);
    static boost::asio::awaitable<void> pump(std::unique_ptr<MessageSource> source,
                                             std::shared_ptr<BoundedQueue<Inbound>> inbox,
                                             boost::asio::any_io_executor executor);
    static boost::asio::awaitable<void> move_waiting_control(std::shared_ptr<RelayConnection> self);
    void release_stop_registrations();

    boost::asio::any_io_executor executor_;
    std::shared_ptr<Clock> clock_;
    std::string server_address_;
    RelayTimings timings_;
    std::uint64_t number_;

    BoundedQueue<Bytes> normal_{executor_, kNormalQueue};
    BoundedQueue<Bytes> datagrams_out_{executor_, kDatagramQueue};
    BoundedQueue<Bytes> low_{executor_, kLowQueue};
    BoundedQueue<Bytes> pongs_{executor_, kPongQueue};
    CloseState close_;

    std::shared_ptr<RelayEventQueue> first_queue_ = new_relay_channel(executor_);
    std::atomic<bool> first_taken_{false};
    BoundedQueue<PendingStream> incoming_streams_{executor_, kIncomingStreams};
    BoundedQueue<Bytes> incoming_datagrams_{executor_, kDatagramQueue};
    DatagramRoute datagram_route_;  // used on the reader's strand only

    std::mutex stop_mutex_;
    std::map<std::uint32_t, std::shared_ptr<StopNotifier>> stops_;
    std::atomic<std::uint32_t> next_stream_id_{1};
    std::atomic<bool> close_frame_sent_{false};
    // Control frames the transport handled itself, counted as reader activity.
    std::atomic<std::uint64_t> control_frames_{0};
    std::mutex control_mutex_;
    std::deque<WaitingControl> control_waiting_;
    bool control_mover_running_ = false;
    Listeners control_bells_;
};

}  // namespace tovrick::link
