#include "link/console/console_senders.hpp"

#include "link/console/console_binary.hpp"

namespace tovrick::link {

bool serialize_console_out(const ConsoleSink& sink, const ConsoleOut& message) {
    return queue_console_frame(sink, ConsoleFrame::text(serialize_console_out(message)));
}

void send_reply(const ConsoleSink& sink, std::optional<std::uint32_t> id, std::expected<JsonText, Problem> result) {
    if (!id) return;
    (void)serialize_console_out(sink, console_out::Reply{*id, std::move(result)});
}

bool SessionConsole::send_packet(std::vector<std::uint8_t> packet) const {
    prefix_channel(packet, ch_);
    return queue_console_frame(sink_, ConsoleFrame::binary(std::make_shared<const std::vector<std::uint8_t>>(
                                          std::move(packet))));
}

bool SessionConsole::send_event(SessionEvent event) const {
    return serialize_console_out(sink_, console_out::Event{ch_, std::move(event)});
}

void ServerStateNotifier::operator()(ServerState state) {
    if (observer_) observer_(state);
    const std::lock_guard lock(mutex_);
    if (state == last_sent_) return;
    (void)serialize_console_out(sink_, console_out::Server{state});
    last_sent_ = std::move(state);
}

void on_host_online(const ConsoleSink& sink, std::uint32_t code) {
    (void)serialize_console_out(sink, console_out::HostOnline{code});
}

}  // namespace tovrick::link
