#include "link/relay/relay_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>

#include "base/trace.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view kTarget = "tovrick_link::relay_conn";

std::atomic<std::uint64_t> g_connection_counter{0};

// The data of a received frame as an event. When the data runs to the message's end,
// the message itself moves on and the reader skips its header: no copy per frame.
RelayStreamEvent data_event(Bytes& message, std::span<const std::uint8_t> data) {
    if (data.empty()) return event::Data{};
    const auto skip = static_cast<std::size_t>(data.data() - message.data());
    if (skip + data.size() == message.size()) return event::Data{std::move(message), skip};
    return event::Data{Bytes(data.begin(), data.end())};
}

}  // namespace

// The reader task's state: the table of incoming streams, its doorbell and deadlines.
class RelayConnection::Reader {
public:
    Reader(std::shared_ptr<RelayConnection> conn, std::shared_ptr<BoundedQueue<Inbound>> inbox)
        : conn_(std::move(conn)),
          inbox_(std::move(inbox)),
          bell_(std::make_shared<Doorbell>(conn_->executor_)),
          alarm_(*conn_->clock_, bell_) {
        conn_->close_.watch(bell_);
        conn_->control_bells_.add(bell_);
        inbox_->watch_data(bell_);
    }

    boost::asio::awaitable<void> run() {
        while (true) {
            deadline_ = conn_->clock_->now() + conn_->timings_.idle_timeout;
            auto inbound = co_await next_message();
            if (!inbound) break;
            const bool go_on = co_await handle(*inbound);
            if (!go_on) break;
        }
        finish();
    }

private:
    // The next message, or nullopt when reading ends (close recorded, or idle).
    boost::asio::awaitable<std::optional<Inbound>> next_message() {
        while (true) {
            if (conn_->close_.closed()) co_return std::nullopt;
            if (auto m = inbox_->try_pop()) co_return m;
            if (const auto seen = conn_->control_frames_.load(); seen != control_seen_) {
                control_seen_ = seen;
                deadline_ = conn_->clock_->now() + conn_->timings_.idle_timeout;
            }
            if (idle_expired()) co_return std::nullopt;
            alarm_.arm(deadline_);
            co_await bell_->wait();
        }
    }

    bool idle_expired() {
        if (conn_->clock_->now() < deadline_) return false;
        conn_->close_relay({std::nullopt, "websocket idle timeout"});
        return true;
    }

    // False when the loop ends.
    boost::asio::awaitable<bool> handle(Inbound& inbound) {
        if (!inbound.message) {
            conn_->close_relay({std::nullopt, "websocket read error: " + inbound.message.error().text()});
            co_return false;
        }
        if (!*inbound.message || (*inbound.message)->kind == WsMessage::Kind::close) {
            conn_->close_relay({std::nullopt, "websocket closed by peer"});
            co_return false;
        }
        WsMessage& msg = **inbound.message;
        switch (msg.kind) {
            case WsMessage::Kind::ping: {
                Bytes payload = std::move(msg.data);
                (void)conn_->pongs_.try_push(payload);
                co_return true;
            }
            case WsMessage::Kind::binary: co_return co_await handle_frame(msg.data);
            default: co_return true;
        }
    }

    // Frames that need a wait go through named locals: g++ 12 mishandles temporaries
    // handed by value to a coroutine inside a co_await expression.
    boost::asio::awaitable<bool> handle_frame(Bytes& message) {
        auto decoded = decode_relay_frame(message);
        if (!decoded) co_return true;
        RelayFrame& f = *decoded;
        if (auto* d = std::get_if<frame::FirstData>(&f)) {
            RelayStreamEvent ev = data_event(message, d->data);
            co_return co_await on_first(ev);
        }
        if (std::holds_alternative<frame::FirstFinish>(f)) {
            RelayStreamEvent ev = event::Finish{};
            co_return co_await on_first(ev);
        }
        if (auto* d = std::get_if<frame::Data>(&f)) {
            RelayStreamEvent ev = data_event(message, d->data);
            co_return co_await on_data(d->id, ev);
        }
        if (auto* e = std::get_if<frame::Finish>(&f)) {
            RelayStreamEvent ev = event::Finish{};
            co_return co_await on_end(e->id, ev);
        }
        if (auto* e = std::get_if<frame::Reset>(&f)) {
            RelayStreamEvent ev = event::Reset{e->code};
            co_return co_await on_end(e->id, ev);
        }
        if (auto* o = std::get_if<frame::Open>(&f)) co_return on_open(o->id);
        if (auto* st = std::get_if<frame::Stop>(&f)) co_return on_stop(st->id, st->code);
        if (std::holds_alternative<frame::Datagram>(f)) {
            on_datagram(message);
            co_return true;
        }
        auto& c = std::get<frame::Close>(f);
        conn_->close_relay({c.code, std::move(c.reason)});
        co_return false;
    }

    boost::asio::awaitable<bool> on_first(RelayStreamEvent& ev) {
        if (!first_open_) co_return true;
        const bool is_finish = std::holds_alternative<event::Finish>(ev);
        const auto d = co_await deliver(*conn_->first_queue_, ev, false);
        if (d == Delivery::leave) co_return false;
        if (is_finish || d == Delivery::receiver_closed) {
            first_open_ = false;
            conn_->first_queue_->close();
        }
        co_return true;
    }

    // `message` is the whole Datagram frame; its payload follows the tag byte.
    void on_datagram(Bytes& message) {
        if (conn_->datagram_route_) return conn_->datagram_route_(std::move(message));
        message.erase(message.begin());
        (void)conn_->incoming_datagrams_.try_push(message);
    }

    bool on_open(std::uint32_t id) {
        if (table_.size() >= kMaxIncomingTracked)
            std::erase_if(table_, [](const auto& e) { return e.second->receiving_closed(); });
        if (table_.size() >= kMaxIncomingTracked || table_.contains(id)) {
            refuse(id);
            return true;
        }
        auto queue = new_relay_channel(conn_->executor_, conn_->timings_.stream_queue_events);
        PendingStream pending{id, queue};
        if (conn_->incoming_streams_.try_push(pending) != QueueOffer::taken) {
            // What releasing the unaccepted stream would send, then the refusal.
            send_stop(id, 0);
            refuse(id);
            return true;
        }
        table_.emplace(id, std::move(queue));
        return true;
    }

    void refuse(std::uint32_t id) { send_stop(id, 1); }
    void send_stop(std::uint32_t id, std::uint32_t code) {
        Bytes f = encode_stop(id, code);
        (void)conn_->normal_.try_push(f);
    }

    boost::asio::awaitable<bool> on_data(std::uint32_t id, RelayStreamEvent& ev) {
        const auto it = table_.find(id);
        if (it == table_.end()) co_return true;
        const auto queue = it->second;
        const Delivery d = co_await deliver(*queue, ev, true);
        switch (d) {
            case Delivery::delivered: break;
            case Delivery::receiver_closed:
                table_.erase(id);
                send_stop(id, 0);
                break;
            case Delivery::gave_up:
                trace::warn(kTarget, "relay stream receive queue stayed full, stopping the stream",
                            {{"stream", id}, {"server", conn_->server_address_}});
                table_.erase(id);
                send_stop(id, 0);
                // Once the id is gone nothing bounds how many such streams exist, so the
                // stream keeps none of its unread data: its reader learns only of the cut.
                (void)queue->end_with(event::Reset{0});
                break;
            case Delivery::leave: co_return false;
        }
        co_return true;
    }

    boost::asio::awaitable<bool> on_end(std::uint32_t id, RelayStreamEvent& ev) {
        const auto it = table_.find(id);
        if (it == table_.end()) co_return true;
        const auto queue = it->second;
        table_.erase(it);
        const auto d = co_await deliver(*queue, ev, true);
        if (d == Delivery::gave_up) (void)queue->end_with(event::Reset{0});
        queue->close();
        co_return d != Delivery::leave;
    }

    bool on_stop(std::uint32_t id, std::uint32_t code) {
        const std::lock_guard lock(conn_->stop_mutex_);
        const auto it = conn_->stops_.find(id);
        if (it == conn_->stops_.end()) return true;
        it->second->publish(code);
        conn_->stops_.erase(it);
        return true;
    }

    // Appends to a stream's receive queue, waiting for room while the connection stays
    // open and not idle; a `bounded` wait gives up after the room-wait bound.
    boost::asio::awaitable<Delivery> deliver(RelayEventQueue& queue, RelayStreamEvent& ev, bool bounded) {
        queue.watch_room(bell_);
        const auto give_up_at = conn_->clock_->now() + conn_->timings_.stream_room_wait;
        while (true) {
            switch (queue.try_push(ev)) {
                case QueueOffer::taken: co_return Delivery::delivered;
                case QueueOffer::closed: co_return queue.receiving_closed() ? Delivery::receiver_closed : Delivery::delivered;
                case QueueOffer::full: break;
            }
            if (conn_->close_.closed() || idle_expired()) co_return Delivery::leave;
            if (bounded && conn_->clock_->now() >= give_up_at) co_return Delivery::gave_up;
            alarm_.arm(bounded ? std::min(deadline_, give_up_at) : deadline_);
            co_await bell_->wait();
        }
    }

    void finish() {
        conn_->release_stop_registrations();
        for (auto& [id, queue] : table_) queue->close();
        table_.clear();
        conn_->pongs_.close();
        conn_->incoming_datagrams_.close();
        conn_->incoming_streams_.close();
        conn_->first_queue_->close();
        inbox_->close_receiving();
    }

    std::shared_ptr<RelayConnection> conn_;
    std::shared_ptr<BoundedQueue<Inbound>> inbox_;
    DoorbellPtr bell_;
    Alarm alarm_;
    Clock::time_point deadline_{};
    std::map<std::uint32_t, std::shared_ptr<RelayEventQueue>> table_;
    bool first_open_ = true;
    std::uint64_t control_seen_ = 0;
};

RelayConnection::RelayConnection(Private, boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock,
                                 std::string server_address, RelayTimings timings)
    : executor_(std::move(executor)),
      clock_(std::move(clock)),
      server_address_(std::move(server_address)),
      timings_(timings),
      number_(++g_connection_counter) {}

std::shared_ptr<RelayConnection> RelayConnection::start(boost::asio::any_io_executor executor,
                                                        std::shared_ptr<Clock> clock, std::string server_address,
                                                        std::unique_ptr<MessageSource> source,
                                                        std::unique_ptr<MessageSink> sink, RelayTimings timings) {
    auto conn = std::make_shared<RelayConnection>(Private{}, executor, std::move(clock), std::move(server_address),
                                                  timings);
    source->on_control_frame([weak = std::weak_ptr<RelayConnection>(conn)] {
        if (auto c = weak.lock()) {
            ++c->control_frames_;
            c->control_bells_.ring_all();
        }
    });
    boost::asio::co_spawn(executor, run_writer(conn, std::move(sink)), boost::asio::detached);
    // The pump keeps one message read ahead, so the reader can wait on it, its deadline
    // and the close state at once.
    auto inbox = std::make_shared<BoundedQueue<Inbound>>(executor, 1);
    boost::asio::co_spawn(executor, pump(std::move(source), inbox, executor), boost::asio::detached);
    boost::asio::co_spawn(
        executor,
        [](std::shared_ptr<RelayConnection> c, std::shared_ptr<BoundedQueue<Inbound>> in) -> boost::asio::awaitable<void> {
            Reader reader(std::move(c), std::move(in));
            co_await reader.run();
        }(conn, std::move(inbox)),
        boost::asio::detached);
    return conn;
}

boost::asio::awaitable<void> RelayConnection::pump(std::unique_ptr<MessageSource> source,
                                                   std::shared_ptr<BoundedQueue<Inbound>> inbox,
                                                   boost::asio::any_io_executor executor) {
    auto bell = std::make_shared<Doorbell>(executor);
    while (true) {
        // Not `Inbound in{co_await ...}`: g++ 12 mishandles co_await inside a braced initialiser.
        auto message = co_await source->read();
        Inbound in{std::move(message)};
        const bool last = !in.message || !*in.message || (*in.message)->kind == WsMessage::Kind::close;
        const bool taken = co_await inbox->push(in, bell);
        if (!taken || last) co_return;
    }
}

namespace {

// What the writer sends next, by the fixed order of its sources.
struct Outgoing {
    enum class What { message, drain_and_close, wait } what = What::wait;
    WsMessage::Kind kind = WsMessage::Kind::binary;
    Bytes data;
};

}  // namespace

boost::asio::awaitable<void> RelayConnection::run_writer(std::shared_ptr<RelayConnection> self,
                                                         std::unique_ptr<MessageSink> sink) {
    auto& c = *self;
    auto bell = std::make_shared<Doorbell>(c.executor_);
    Alarm alarm(*c.clock_, bell);
    for (auto* q : {&c.pongs_, &c.normal_, &c.datagrams_out_, &c.low_}) q->watch_data(bell);
    c.close_.watch(bell);

    auto next_tick = c.clock_->now() + c.timings_.keep_alive;
    int pings_due = 0;
    const auto choose = [&]() -> Outgoing {
        using What = Outgoing::What;
        for (const auto now = c.clock_->now(); now >= next_tick; next_tick += c.timings_.keep_alive) ++pings_due;
        if (auto p = c.pongs_.try_pop()) return {What::message, WsMessage::Kind::pong, std::move(*p)};
        if (auto f = c.normal_.try_pop()) return {What::message, WsMessage::Kind::binary, std::move(*f)};
        if (c.close_.closed()) return {What::drain_and_close, {}, {}};
        if (auto d = c.datagrams_out_.try_pop()) return {What::message, WsMessage::Kind::binary, std::move(*d)};
        if (auto l = c.low_.try_pop()) return {What::message, WsMessage::Kind::binary, std::move(*l)};
        if (pings_due > 0) {
            --pings_due;
            return {What::message, WsMessage::Kind::ping, {}};
        }
        return {};
    };

    bool closing = false;
    while (!closing) {
        Outgoing next = choose();
        if (next.what == Outgoing::What::wait) {
            alarm.arm(next_tick);
            co_await bell->wait();
            continue;
        }
        if (next.what == Outgoing::What::drain_and_close) {
            // The close is recorded already, so failed sends change nothing here.
            while (true) {
                std::optional<Bytes> queued = c.normal_.try_pop();
                if (!queued) break;
                (void)co_await sink->send(WsMessage::Kind::binary, *queued);
                if (is_close_frame(*queued)) break;
            }
            closing = true;
            break;
        }
        const auto sent = co_await sink->send(next.kind, next.data);
        if (!sent) {
            c.close_relay({std::nullopt, "websocket write failed"});
            break;
        }
        closing = next.kind == WsMessage::Kind::binary && is_close_frame(next.data);
    }
    if (closing) co_await sink->close();
    for (auto* q : {&c.pongs_, &c.normal_, &c.datagrams_out_, &c.low_}) q->close_receiving();
}

void RelayConnection::release_stop_registrations() {
    const std::lock_guard lock(stop_mutex_);
    for (auto& [id, notifier] : stops_) notifier->release();
    stops_.clear();
}

void RelayConnection::unregister_stop(std::uint32_t id) {
    const std::lock_guard lock(stop_mutex_);
    stops_.erase(id);
}

void RelayConnection::send_control(BoundedQueue<Bytes>& queue, Bytes frame) {
    {
        const std::lock_guard lock(control_mutex_);
        // Behind any frame that already waits, so control frames keep their order.
        if (control_waiting_.empty() && queue.try_push(frame) != QueueOffer::full) return;
        control_waiting_.push_back(WaitingControl{&queue, std::move(frame)});
        if (control_mover_running_) return;
        control_mover_running_ = true;
    }
    boost::asio::co_spawn(executor_, move_waiting_control(shared_from_this()), boost::asio::detached);
}

// The one task that moves waiting control frames on as their queues make room; it ends
// when none is left, or drops them all once the connection is gone.
boost::asio::awaitable<void> RelayConnection::move_waiting_control(std::shared_ptr<RelayConnection> self) {
    auto bell = std::make_shared<Doorbell>(self->executor_);
    while (true) {
        WaitingControl next;
        {
            const std::lock_guard lock(self->control_mutex_);
            if (self->control_waiting_.empty()) {
                self->control_mover_running_ = false;
                co_return;
            }
            next = std::move(self->control_waiting_.front());
        }
        const bool taken = co_await next.queue->push(next.frame, bell);
        const std::lock_guard lock(self->control_mutex_);
        if (!taken) {
            self->control_waiting_.clear();
            self->control_mover_running_ = false;
            co_return;
        }
        self->control_waiting_.pop_front();
    }
}

std::optional<std::pair<LinkSendStream, LinkRecvStream>> RelayConnection::take_first_stream() {
    if (first_taken_.exchange(true)) return std::nullopt;
    auto self = shared_from_this();
    // No `Stop` can name the first stream, so its notifier is never published.
    return std::pair{LinkSendStream(self, RelayStreamKind::first, 0, std::make_shared<StopNotifier>(),
                                    kFirstStreamPriority),
                     LinkRecvStream(self, RelayStreamKind::first, 0, first_queue_)};
}

boost::asio::awaitable<std::optional<LinkRecvStream>> RelayConnection::accept_stream() {
    auto pending = co_await incoming_streams_.receive();
    if (!pending) co_return std::nullopt;
    co_return LinkRecvStream(shared_from_this(), RelayStreamKind::by_id, pending->id, std::move(pending->queue));
}

boost::asio::awaitable<std::optional<Bytes>> RelayConnection::recv_datagram() {
    co_return co_await incoming_datagrams_.receive();
}

boost::asio::awaitable<std::expected<LinkSendStream, StreamWriteError>> RelayConnection::open_stream(
    std::int32_t priority) {
    const std::uint32_t id = next_stream_id_++;
    auto notifier = std::make_shared<StopNotifier>();
    {
        const std::lock_guard lock(stop_mutex_);
        stops_.emplace(id, notifier);
    }
    LinkSendStream stream(shared_from_this(), RelayStreamKind::by_id, id, std::move(notifier), priority);
    if (auto closed = close_.get()) co_return std::unexpected(StreamWriteError{{StreamWriteError::ConnectionLost{relay_error_text(*closed)}}});
    Bytes open = encode_open(id);
    if (!co_await normal_.push(open, std::make_shared<Doorbell>(executor_)))
        co_return std::unexpected(StreamWriteError{{StreamWriteError::ConnectionLost{relay_error_text(close_.get())}}});
    co_return stream;
}

void RelayConnection::route_datagrams(DatagramRoute route) {
    boost::asio::dispatch(executor_, [self = shared_from_this(), route = std::move(route)]() mutable {
        self->datagram_route_ = std::move(route);
        self->incoming_datagrams_.close_receiving();
    });
}

StreamResult<DatagramError> RelayConnection::send_datagram(Bytes payload) {
    return send_datagram_frame(encode_datagram(payload));
}

StreamResult<DatagramError> RelayConnection::send_datagram_frame(Bytes frame) {
    if (frame.size() > 1 + kMaxRelayDatagram) return std::unexpected(DatagramError{{DatagramError::TooLarge{}}});
    if (auto closed = close_.get())
        return std::unexpected(DatagramError{{DatagramError::ConnectionLost{relay_error_text(*closed)}}});
    if (datagrams_out_.try_push(frame) == QueueOffer::closed)
        return std::unexpected(DatagramError{{DatagramError::ConnectionLost{relay_error_text(close_.get())}}});
    return {};
}

boost::asio::awaitable<RelayClose> RelayConnection::connection_closed() {
    auto bell = std::make_shared<Doorbell>(executor_);
    close_.watch(bell);
    while (true) {
        if (auto c = close_.get()) co_return *c;
        co_await bell->wait();
    }
}

void RelayConnection::close_connection(std::uint32_t code, std::string reason) {
    if (close_frame_sent_.exchange(true)) return;
    Bytes f = encode_close(code, reason);
    (void)normal_.try_push(f);
    close_relay({code, std::move(reason)});
}

}  // namespace tovrick::link
