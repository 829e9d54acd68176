#pragma once

// The start of a session by its kind: the greeting, and for a settled desktop session
// the machinery that serves it (input, pipelines, audio) and the first state notices.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "host/encoder/hardware_encoders.hpp"
#include "host/host_os_info.hpp"
#include "host/session/desktop_session.hpp"
#include "link/host/host_link.hpp"
#include "link/host/session/host_session.hpp"
#include "proto/handshake.hpp"

namespace tovrick::host {

inline constexpr std::string_view kNoticeSender = "Fennomar Pro";
inline constexpr std::string_view kAwaitingApproval = "⏳ Aguardando aprovação do usuário local na máquina atendida...";

// The local user's end request as the session saw it when it began.
struct LocalEndRequest {
    std::shared_ptr<link::LocalDisconnect> watch;  // none: nobody publishes
    std::uint64_t seen = 0;

    // The reason published since the session looked last, if any.
    std::optional<proto::ByeReason> news() const;
};

// Process-wide parts a session starts; all outlive it.
struct StartServices {
    HostPower* power = nullptr;
    InputInjection* input = nullptr;
    HostAudio* audio = nullptr;
    Microphone* mic = nullptr;
    Gamepads* gamepads = nullptr;
    boost::asio::thread_pool* probes = nullptr;  // enumeration, codec and gamepad probes
    std::shared_ptr<HardwareEncoders> hardware;
    const HostOsInfo* os = nullptr;
    // A session's watch of the host's clipboard, starting at its current change; none:
    // the clipboard is not shared.
    link::LocalClipboardMaker clipboard;
};

// The gamepad status a probe on `probes` publishes; the last published one when the
// probe fails.
boost::asio::awaitable<proto::host_msg::Gamepad> refreshed_gamepad_status(Gamepads& gamepads,
                                                                          boost::asio::thread_pool& probes);

// Tells the controller that the local user is being asked.
Result<void> send_awaiting_approval(const link::SessionQueueHandle& queue);

// When the local user ended the session before it started: `Bye` with that reason, and
// true (or the queue's refusal). False when there is nothing to say.
Result<bool> send_early_bye(const link::SessionQueueHandle& queue, const LocalEndRequest& local);

// A terminal session greets nobody; once consent is settled the host stays awake for it.
Result<void> start_terminal(std::uint64_t session_id, const link::SessionState& state, HostPower& power);

// Greets with the host's codecs and room for one stream; the probe's failure is the error.
boost::asio::awaitable<Result<void>> start_application(const link::SessionQueueHandle& queue, StartServices& services);

// Greets with the displays; then, while consent is pending, says so and waits, and once
// it is settled starts input, the views' pipelines, audio and the state notices.
boost::asio::awaitable<Result<void>> start_desktop(DesktopSession& session, const link::SessionState& state,
                                                   const proto::ControllerIntro& intro, StartServices& services);

// Once the local user approved a desktop session: what it starts with the permissions
// granted, the views and audio wished for while it waited, and the state notices.
boost::asio::awaitable<Result<void>> start_approved_desktop(DesktopSession& session, const link::SessionState& state,
                                                            StartServices& services);

}  // namespace tovrick::host
