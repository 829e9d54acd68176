#include "link/controller/server_messages.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>


#include "base/trace.hpp"
#include "link/lanes/task_set.hpp"
#include "link/net/server_hello.hpp"
#include "proto/server_stream.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
namespace msg = proto::server_msg;

constexpr std::string_view kTarget = "tovrick_link::controller";
constexpr std::size_t kInboxSlots = 16;
constexpr std::uint32_t kNoReason = 4294967295u;

// A server message, or why the control stream can give no more.
using Inbound = Result<proto::ServerMsg>;
using Inbox = BoundedQueue<Inbound>;

// Hands each message of the control stream to the loop; a failure is the last item, a
// clean end closes the inbox without one.
asio::awaitable<void> read_messages(std::shared_ptr<ServerLink> link, std::shared_ptr<Inbox> inbox) {
    while (true) {
        auto frame = co_await read_server_frame(link->recv);
        if (!frame) {
            (void)co_await inbox->push(Inbound(std::unexpected(frame.error())));
            break;
        }
        if (!*frame) break;
        auto outcome = proto::decode_server_msg(**frame);
        if (const auto* unknown = std::get_if<proto::cbor::UnknownMessage>(&outcome)) {
            trace::debug(kTarget, "skipping a message from a newer version",
                         {{"variant", unknown->variant}, {"len", (*frame)->size()}});
            continue;
        }
        if (const auto* bad = std::get_if<proto::cbor::DecodeError>(&outcome)) {
            (void)co_await inbox->push(Inbound(fail("can't read a server message", Error{bad->text()})));
            break;
        }
        if (!co_await inbox->push(Inbound(std::get<proto::ServerMsg>(std::move(outcome))))) co_return;
    }
    inbox->close();
}

struct CloseWatch {
    std::mutex mutex;
    std::optional<RelayClose> close;
};

asio::awaitable<void> watch_close(std::shared_ptr<ServerLink> link, std::shared_ptr<CloseWatch> watch,
                                  DoorbellPtr bell) {
    auto close = co_await link->connection.closed();
    {
        const std::lock_guard lock(watch->mutex);
        watch->close = std::move(close);
    }
    bell->ring();
}

void answer(PendingConnects& pending, msg::ConnectResult& result) {
    auto slot = pending.take(result.req_id);
    if (!slot) return;  // the attempt gave up already
    ServerAnswer answer = result.grant ? ServerAnswer(std::move(*result.grant))
                                       : ServerAnswer(std::unexpected(refusal_to_error(
                                             result.error ? result.error->wire() : kNoReason)));
    (void)slot->try_push(answer);
    slot->close();
}

class TrafficLoop {
public:
    TrafficLoop(const ServerTraffic& traffic, asio::any_io_executor executor)
        : traffic_(traffic),
          bell_(std::make_shared<Doorbell>(executor)),
          inbox_(std::make_shared<Inbox>(executor, kInboxSlots)),
          close_(std::make_shared<CloseWatch>()),
          helpers_(executor) {
        inbox_->watch_data(bell_);
        traffic_.requests->watch_data(bell_);
        helpers_.spawn(read_messages(traffic_.link, inbox_));
        helpers_.spawn(watch_close(traffic_.link, close_, bell_));
    }
    ~TrafficLoop() { inbox_->close_receiving(); }

    asio::awaitable<Result<void>> run() {
        while (true) {
            const std::size_t start = traffic_.random->below(3);
            bool handled = false;
            for (std::size_t i = 0; i < 3 && !handled; ++i) {
                auto step = co_await poll((start + i) % 3);
                if (step.result) co_return std::move(*step.result);
                handled = step.handled;
            }
            if (!handled) co_await bell_->wait();
        }
    }

private:
    struct Step {
        bool handled = false;
        std::optional<Result<void>> result;  // the traffic ends with it
    };

    asio::awaitable<Step> poll(std::size_t source) {
        switch (source) {
            case 0: co_return co_await poll_inbox();
            case 1: co_return co_await poll_requests();
            default: break;
        }
        if (auto close = recorded_close()) co_return Step{true, fail(relay_error_text(*close))};
        co_return Step{};
    }

    std::optional<RelayClose> recorded_close() {
        const std::lock_guard lock(close_->mutex);
        return close_->close;
    }

    // The control stream ends with its connection: the close, which tells why, wins over
    // the plain end once the watcher had its turn.
    asio::awaitable<Step> stream_ended(Result<void> outcome) {
        for (int turn = 0; turn < 4 && !recorded_close(); ++turn)
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (auto close = recorded_close()) co_return Step{true, fail(relay_error_text(*close))};
        co_return Step{true, std::move(outcome)};
    }

    asio::awaitable<Step> poll_inbox() {
        auto next = inbox_->try_pop();
        if (!next) {
            if (!inbox_->ended()) co_return Step{};
            Result<void> clean;
            co_return co_await stream_ended(std::move(clean));
        }
        if (!*next) {
            Result<void> failure = std::unexpected(std::move(next->error()));
            co_return co_await stream_ended(std::move(failure));
        }
        auto& message = **next;
        if (auto* result = std::get_if<msg::ConnectResult>(&message)) {
            answer(*traffic_.pending, *result);
        } else if (const auto* online = std::get_if<msg::HostOnline>(&message)) {
            trace::info(kTarget, "a host we were waiting for is back", {{"code", online->code}});
            if (traffic_.on_host_online) traffic_.on_host_online(online->code);
        } else {
            trace::warn(kTarget, "ignoring server message: " + proto::describe(message));
        }
        co_return Step{true, std::nullopt};
    }

    asio::awaitable<Step> poll_requests() {
        auto request = traffic_.requests->try_pop();
        if (!request) {
            if (!traffic_.requests->ended()) co_return Step{};
            traffic_.requests->close_receiving();
            co_return Step{true, Result<void>{}};
        }
        proto::Bytes frame;
        proto::encode_server_request_frame(frame, *request);
        auto written = co_await traffic_.link->send.write_all(frame);
        if (!written) {
            traffic_.requests->close_receiving();
            co_return Step{true, fail(written.error().text())};
        }
        co_return Step{true, std::nullopt};
    }

    const ServerTraffic& traffic_;
    DoorbellPtr bell_;
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<CloseWatch> close_;
    TaskSet helpers_;
};

}  // namespace

asio::awaitable<Result<void>> run_server_messages(const ServerTraffic& traffic) {
    TrafficLoop loop(traffic, co_await asio::this_coro::executor);
    co_return co_await loop.run();
}

}  // namespace tovrick::link
