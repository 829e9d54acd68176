#pragma once

// One console connection from the accepted socket to its end: admission, the
// console's identity and relay settings, the session, and the end of the connection
// when the console service goes off or the relay settings or the display name change.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/secret_bytes.hpp"
#include "config/relay_settings.hpp"
#include "console/console_admission.hpp"
#include "link/console/console_session.hpp"
#include "link/console/local_clipboard.hpp"

namespace tovrick::shell {
class AppState;
}

namespace tovrick::console {

// What the engine of one connection is made from; fixed for the connection's life.
struct ConsoleEngineInputs {
    std::shared_ptr<const config::RelaySettings> relay;
    std::shared_ptr<const SecretBytes> identity;  // 64 bytes: private key, then public key
    link::LocalClipboardMaker new_local_clipboard;
};

// Gives the engine factory of one connection's session.
using ConsoleEngineMaker = std::function<link::ConsoleEngineFactory(ConsoleEngineInputs)>;

// Runs one accepted connection; returns when it has ended. Nothing without an application.
boost::asio::awaitable<void> serve_console_connection(boost::asio::ip::tcp::socket socket, ConsoleToken token,
                                                      std::shared_ptr<shell::AppState> app);

// The relay settings a connection's engine uses: with a display name, a copy that
// presents it as the peer name (sharing what trust on first use learns); without
// one, the record in force.
std::shared_ptr<const config::RelaySettings> session_relay_settings(std::shared_ptr<const config::RelaySettings> current,
                                                                    const std::optional<std::string>& display_name);

// The application as the console sees it, keys in ascending order.
link::JsonText console_app_info(const config::RelaySettings& relay);

}  // namespace tovrick::console
