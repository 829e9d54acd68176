#include "link/console/console_session.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "base/doorbell.hpp"
#include "base/trace.hpp"

namespace tovrick::link {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "tovrick_lib::console";
constexpr std::string_view kSilent = "the console stopped responding";
constexpr std::string_view kNotReceiving = "the console isn't receiving anymore";

// What the reader, the writer and the watchdog share; all run on the socket's strand.
struct Shared {
    Shared(ConsoleWebSocket socket, std::shared_ptr<ConsoleSessionStop> st, std::shared_ptr<Clock> c, ConsoleTiming t)
        : ws(std::move(socket)), stop(std::move(st)), clock(std::move(c)), timing(t) {}

    ConsoleWebSocket ws;
    std::shared_ptr<ConsoleSessionStop> stop;
    std::shared_ptr<Clock> clock;
    ConsoleTiming timing;
    std::shared_ptr<ConsoleQueue> queue;
    Clock::time_point heard{};
    bool ending = false;
    bool writer_stopped = false;
    std::optional<std::string_view> failure;  // why the session ends with an error
    int helpers_running = 0;
    DoorbellPtr watchdog_bell;
    DoorbellPtr writer_bell;
    DoorbellPtr finished_bell;

    // Ends the session: the pending read and write fail, and the helpers stop.
    void end() {
        if (ending) return;
        ending = true;
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        watchdog_bell->ring();
        writer_bell->ring();
    }
    void helper_done() {
        --helpers_running;
        finished_bell->ring();
    }
};

// Writes queued frames and a ping every interval, the first at once.
asio::awaitable<void> write_frames(std::shared_ptr<Shared> s) {
    Alarm alarm(*s->clock, s->writer_bell);
    auto next_ping = s->clock->now();
    while (!s->ending) {
        boost::system::error_code ec;
        if (s->clock->now() >= next_ping) {
            next_ping = s->clock->now() + s->timing.ping_interval;
            auto [pec] = co_await s->ws.async_ping({}, kTuple);
            ec = pec;
        } else if (auto frame = s->queue->try_take()) {
            if (auto* text = std::get_if<std::string>(&frame->payload)) {
                s->ws.text(true);
                auto [wec, n] = co_await s->ws.async_write(asio::buffer(*text), kTuple);
                ec = wec;
            } else {
                const auto& bytes = std::get<SharedBytes>(frame->payload);
                s->ws.binary(true);
                auto [wec, n] = co_await s->ws.async_write(asio::buffer(*bytes), kTuple);
                ec = wec;
            }
            s->queue->release(frame->cost);
        } else {
            s->queue->watch_frames(s->writer_bell);
            alarm.arm(next_ping);
            if (!s->queue->has_frames()) co_await s->writer_bell->wait();
            continue;
        }
        if (ec) {
            if (!s->ending) trace::debug(kTarget, "sending to the console failed: " + ec.message());
            s->writer_stopped = true;
            s->watchdog_bell->ring();
            break;
        }
    }
    s->helper_done();
}

// Ends the session on silence, on a refused frame, when the writer has stopped or when
// the owner asks.
asio::awaitable<void> watch(std::shared_ptr<Shared> s) {
    Alarm alarm(*s->clock, s->watchdog_bell);
    while (!s->ending) {
        if (s->queue->overflowed()) {
            s->failure = kNotReceiving;
            s->end();
        } else if (s->clock->now() - s->heard >= s->timing.silence_limit) {
            s->failure = kSilent;
            s->end();
        } else if (s->writer_stopped || s->stop->requested()) {
            s->end();
        } else {
            alarm.arm(s->heard + s->timing.silence_limit);
            co_await s->watchdog_bell->wait();
        }
    }
    s->helper_done();
}

void start_helper(const std::shared_ptr<Shared>& s, asio::awaitable<void> helper) {
    ++s->helpers_running;
    asio::co_spawn(s->ws.get_executor(), std::move(helper), asio::detached);
}

}  // namespace

void dispatch_console_binary(ConsoleContext& context, std::span<const std::uint8_t> message) {
    const auto parsed = parse_console_binary(message);
    if (const auto* ack = std::get_if<console_binary::FrameAck>(&parsed))
        context.engine->ack_video_frame(ack->sid, ack->stream, ack->seq);
    else if (const auto* mic = std::get_if<console_binary::MicPacket>(&parsed))
        context.engine->push_mic_packet(mic->sid, mic->packet);
    else if (const auto* data = std::get_if<console_binary::FileData>(&parsed))
        complete_console_request(*context.requests, data->req, data_answer(*data));
}

asio::awaitable<Result<void>> run_console_session(ConsoleWebSocket ws, JsonText app_info,
                                                  ConsoleEngineFactory make_engine,
                                                  std::shared_ptr<ConsoleSessionStop> stop,
                                                  std::shared_ptr<Clock> clock, ConsoleTiming timing) {
    auto executor = ws.get_executor();
    auto s = std::make_shared<Shared>(std::move(ws), std::move(stop), std::move(clock), timing);
    s->watchdog_bell = std::make_shared<Doorbell>(executor);
    s->writer_bell = std::make_shared<Doorbell>(executor);
    s->finished_bell = std::make_shared<Doorbell>(executor);
    s->queue = std::make_shared<ConsoleQueue>(executor);
    s->queue->watch_overflow(s->watchdog_bell);
    s->stop->watch(s->watchdog_bell);
    s->heard = s->clock->now();

    const ConsoleSink sink(s->queue);
    (void)serialize_console_out(sink, console_out::Server{ServerState::connecting()});
    ConsoleCallbacks callbacks{std::make_shared<ServerStateNotifier>(sink),
                               [sink](std::uint32_t code) { on_host_online(sink, code); }};
    ConsoleContext context{std::move(app_info), make_engine(sink, std::move(callbacks)),
                           std::make_shared<ConsoleRequests>(sink), sink};

    // Every frame heard, control frames included, puts the silence deadline off.
    s->ws.control_callback([weak = std::weak_ptr<Shared>(s)](websocket::frame_type, beast::string_view) {
        if (auto shared = weak.lock()) shared->heard = shared->clock->now();
    });
    start_helper(s, write_frames(s));
    start_helper(s, watch(s));

    while (!s->ending) {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await s->ws.async_read(buffer, kTuple);
        if (ec) {
            const bool quiet = s->ending || ec == websocket::error::closed || ec == asio::error::eof ||
                               ec == beast::error::timeout;
            if (!quiet) trace::debug(kTarget, "receiving from the console failed: " + ec.message());
            break;
        }
        s->heard = s->clock->now();
        const auto data = buffer.cdata();
        const std::span bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
        if (s->ws.got_text())
            context.engine->handle_console_message(context, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        else
            dispatch_console_binary(context, bytes);
        s->watchdog_bell->ring();
    }

    s->end();
    while (s->helpers_running > 0) co_await s->finished_bell->wait();
    s->queue->close();
    s->ws.control_callback();
    const auto failure = s->failure;
    co_return failure ? fail(std::string(*failure)) : Result<void>{};
}

}  // namespace tovrick::link
