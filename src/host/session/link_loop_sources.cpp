#include "host/session/link_loop_sources.hpp"

namespace tovrick::host {
namespace {

std::shared_ptr<link::HandshakeConfirmed> closed_confirmation(const boost::asio::any_io_executor& executor) {
    auto closed = std::make_shared<link::HandshakeConfirmed>(executor);
    closed->close();
    return closed;
}

boost::asio::awaitable<void> ring_when_confirmed(std::shared_ptr<link::HandshakeConfirmed> confirmed, DoorbellPtr bell) {
    co_await confirmed->ready();
    bell->ring();
}

boost::asio::awaitable<void> ring_on_local_end(std::shared_ptr<link::LocalDisconnect> local, std::uint64_t seen,
                                               DoorbellPtr bell) {
    while (true) {
        seen = (co_await local->changed(seen)).second;
        bell->ring();
    }
}

boost::asio::awaitable<void> ring_when_ended(link::TaskHandle writer, DoorbellPtr bell) {
    co_await writer.join();
    bell->ring();
}

}  // namespace

LinkLoopSources::LinkLoopSources(link::SessionLink& link, LocalEndRequest local, link::Clock& clock,
                                 const boost::asio::any_io_executor& executor)
    : link_(link),
      confirmed_(std::exchange(link.confirmed, closed_confirmation(executor))),
      local_(std::move(local)),
      clock_(clock),
      watchers_(executor) {}

LinkLoopSources::~LinkLoopSources() {
    watchers_.abort_all();
    if (confirmed_) confirmed_->close();
}

void LinkLoopSources::watch(const DoorbellPtr& bell) {
    if (link_.commands) link_.commands->watch_data(bell);
    if (confirmed_) watchers_.spawn(ring_when_confirmed(confirmed_, bell));
    if (local_.watch) watchers_.spawn(ring_on_local_end(local_.watch, local_.seen, bell));
    if (link_.tasks && link_.tasks->media_writer) watchers_.spawn(ring_when_ended(link_.tasks->media_writer->handle, bell));
}

std::optional<bool> LinkLoopSources::confirmation() {
    if (!confirmed_) return false;
    if (confirmed_->try_receive()) return true;
    if (confirmed_->is_closed()) return false;
    return std::nullopt;
}

std::optional<link::SessionCommand> LinkLoopSources::next_command() {
    if (!link_.commands) return std::nullopt;
    return link_.commands->try_pop();
}

std::optional<std::optional<Result<void>>> LinkLoopSources::writer_end() {
    if (!link_.tasks || !link_.tasks->media_writer) return std::nullopt;
    const link::SessionTask& writer = *link_.tasks->media_writer;
    if (!writer.handle.done()) return std::nullopt;
    return *writer.result;
}

std::chrono::steady_clock::duration LinkLoopSources::since_last_heard() {
    if (!link_.liveness) return {};
    return link_.liveness->since_last_heard(clock_.now());
}

}  // namespace tovrick::host
