#include "host/session/clipboard_sync.hpp"

#include "base/trace.hpp"
#include "host/host_log.hpp"
#include "link/host/session/host_send.hpp"

namespace tovrick::host {

void send_clipboard_change(DesktopSession& session) {
    if (!session.clipboard) return;
    auto change = session.clipboard->poll_clipboard();
    if (!change) return;
    auto* text = std::get_if<link::clipboard_content::Text>(&*change);
    if (!text) {
        trace::debug(log_target, "no clipboard-file service to offer the host's clipboard through",
                     {{"session_id", session.session_id}});
        return;
    }
    if (auto sent = link::send_host_msg(session.send_queue, proto::host_msg::Clipboard{std::move(text->text)}); !sent)
        trace::warn(log_target, "dropped a clipboard update: " + link::to_error(sent.error()).text(),
                    {{"session_id", session.session_id}});
}

void take_controller_text(DesktopSession& session, std::string text) {
    if (session.clipboard) session.clipboard->offer_clipboard_text(std::move(text));
}

}  // namespace tovrick::host
