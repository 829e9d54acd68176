#include "shell/console_service.hpp"

#include "base/trace.hpp"
#include "config/controller_identity.hpp"
#include "config/secret.hpp"
#include "host/host_key_pair.hpp"

namespace tovrick::shell {
namespace {

constexpr std::string_view kTarget = "tovrick_lib";

SecretBytes new_console_key_pair() {
    const auto keys = host::HostKeyPair::generate();
    const auto stored = config::protect_secret_b64(keys.secret(), config::SecretPurpose::ConsoleIdentity);
    const auto saved = stored ? config::save_controller_identity(*stored) : Result<void>(std::unexpected(stored.error()));
    if (!saved)
        trace::warn(kTarget, "can't save the console's identity (" + saved.error().text() +
                                 "); paired computers will see a new one after a restart");
    return SecretBytes(keys.bytes());
}

SecretBytes load_console_key_pair() {
    if (const auto stored = config::load_console_identity())
        if (const auto keys = host::HostKeyPair::from_secret(stored->bytes())) return SecretBytes(keys->bytes());
    return new_console_key_pair();
}

}  // namespace

void set_console_service(AppState& app, bool on) {
    if (app.update->get().console_service == on) return;
    trace::info(kTarget, "console service", {{"console", on}});
    {
        const std::lock_guard lock(app.console_identity.mutex);
        app.console_identity.key_pair.reset();  // the old copy wipes itself
        if (on) app.console_identity.key_pair = load_console_key_pair();
    }
    app.update->modify([on](UpdateShared& shared) {
        if (shared.console_service == on) return false;
        shared.console_service = on;
        return true;
    });
}

}  // namespace tovrick::shell
