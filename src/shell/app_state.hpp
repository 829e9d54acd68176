#pragma once

// The desktop application's shared state, as the console bridge reaches it through
// the application handle every console task carries.

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "base/secret_bytes.hpp"
#include "base/watch.hpp"
#include "console/console_connection.hpp"
#include "console/console_server.hpp"

namespace tovrick::shell {

// The application status that the shell publishes to its watchers.
struct UpdateShared {
    bool console_service = false;  // on while the main window is shown
    bool operator==(const UpdateShared&) const = default;
};
using UpdateSharedWatch = Watch<UpdateShared>;

// The console's X25519 key pair, private key then public key; present only while
// the console service is on.
struct ConsoleIdentitySlot {
    std::mutex mutex;
    std::optional<SecretBytes> key_pair;
};

class AppState : public std::enable_shared_from_this<AppState> {
public:
    // `make_console_engine` builds the engine of each console connection.
    static std::shared_ptr<AppState> create(boost::asio::any_io_executor executor,
                                            console::ConsoleEngineMaker make_console_engine);

    console::ConsoleServer console_server;
    ConsoleIdentitySlot console_identity;
    const std::shared_ptr<UpdateSharedWatch> update = std::make_shared<UpdateSharedWatch>(UpdateShared{});
    const console::ConsoleEngineMaker make_console_engine;

private:
    AppState(boost::asio::any_io_executor executor, console::ConsoleEngineMaker make_console_engine);
};

using AppHandle = std::shared_ptr<AppState>;

}  // namespace tovrick::shell
