#include "host/host_gate_start.hpp"

#include "base/trace.hpp"
#include "config/host_table.hpp"
#include "config/live_switches.hpp"
#include "config/secret.hpp"
#include "host/host_log.hpp"
#include "proto/codes.hpp"
#include "proto/hex.hpp"
#include "proto/pairing_code.hpp"

namespace tovrick::host {

namespace {

void publish_switches(link::HostStatusWatch& status) {
    const bool unattended = config::unattended_access_switch().get();
    const bool lock_on_end = config::lock_on_end_switch().get();
    const bool terminals = config::remote_terminal_switch().get();
    status.modify([&](link::HostStatus& s) {
        if (s.unattended_access == unattended && s.lock_on_end == lock_on_end && s.remote_terminal == terminals &&
            !s.prevent_sleep)
            return false;
        s.unattended_access = unattended;
        s.lock_on_end = lock_on_end;
        s.remote_terminal = terminals;
        s.prevent_sleep.reset();
        return true;
    });
}

HostKeyPair new_identity() {
    auto keys = HostKeyPair::generate();
    const auto stored = config::protect_secret_b64(keys.secret(), config::SecretPurpose::HostIdentity);
    const auto saved = stored ? config::save_host_key(*stored) : Result<void>(std::unexpected(stored.error()));
    if (!saved)
        trace::warn(log_target, "can't save this computer's identity (" + saved.error().text() +
                                    "); controllers will see a new one after a restart");
    trace::info(log_target, "created this computer's end-to-end identity", {{"key", proto::to_hex(keys.public_key())}});
    return keys;
}

HostKeyPair load_identity(const std::optional<SecretBytes>& stored) {
    if (stored)
        if (auto keys = HostKeyPair::from_secret(stored->bytes())) return std::move(*keys);
    return new_identity();
}

}  // namespace

std::shared_ptr<HostGate> open_host_gate(link::HostStatusHandle status) {
    publish_switches(*status);
    auto stored = config::load_host_table();
    auto keys = load_identity(stored.key);

    const auto code = stored.pairing_code ? proto::normalize_pairing_code(*stored.pairing_code) : std::nullopt;
    link::PairingSnapshot initial{code.value_or(proto::new_pairing_code()), std::move(stored.paired),
                                  code ? stored.pairing_locked : false};
    auto pairing = link::PairingState::create(std::move(initial), [status](const link::PairingSnapshot& snapshot) {
        config::save_pairing_state(snapshot);
        link::publish_pairing_status(*status, snapshot);
    });
    if (!code) pairing->persist_now();

    const auto snapshot = pairing->snapshot();
    trace::info(log_target, "host identity loaded",
                {{"key", proto::to_hex(keys.public_key())}, {"paired", snapshot.paired.size()}});
    link::publish_pairing_status(*status, snapshot);
    return std::make_shared<HostGate>(std::move(pairing), std::move(status), std::move(keys));
}

}  // namespace tovrick::host
