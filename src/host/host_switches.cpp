#include "host/host_switches.hpp"

#include "base/trace.hpp"
#include "base/white_space.hpp"
#include "config/live_switches.hpp"
#include "config/ui_writers.hpp"
#include "host/host_log.hpp"
#include "proto/pairing_code.hpp"

namespace tovrick::host {

namespace {

struct SwitchTexts {
    std::string_view key;
    std::string_view changed;
    std::string_view failed;
};

constexpr SwitchTexts lock_on_end_texts{"lock_on_end", "locking the screen when the remote control ends: changed",
                                        "can't change locking the screen when the remote control ends: "};
constexpr SwitchTexts prevent_sleep_texts{"prevent_sleep", "preventing automatic sleep: changed",
                                          "can't change preventing automatic sleep: "};

void apply_password(link::PairingState& pairing, const std::optional<std::string>& password) {
    if (!password) return;
    const auto trimmed = trim_white_space(*password);
    if (trimmed.empty()) return;
    auto code = proto::normalize_pairing_code(trimmed);
    if (!code) {
        trace::warn(log_target, "ignoring invalid unattended access password (expected 6..64 non-control chars)");
        return;
    }
    pairing.set_custom_code(std::move(*code), true);
}

// Saves first; the flag follows only a save that worked (or had nowhere to go).
using StatusField = void (*)(link::HostStatus&, bool);

void change_switch(link::HostStatusWatch& status, config::LiveFlag& flag, bool on, const SwitchTexts& texts,
                   StatusField field) {
    if (const auto saved = config::save_switch(texts.key, on); !saved) {
        trace::warn(log_target, std::string(texts.failed) + saved.error().text());
    } else {
        flag.set(on);
        trace::info(log_target, texts.changed, {{"on", on}});
    }
    const bool current = flag.get();
    status.modify([&](link::HostStatus& s) {
        field(s, current);
        return true;
    });
}

}  // namespace

void set_unattended_access(link::HostStatusWatch& status, link::PairingState& pairing, bool on,
                           const std::optional<std::string>& password) {
    apply_password(pairing, password);
    auto& flag = config::unattended_access_switch();
    flag.set(on);
    if (const auto saved = config::save_switch("unattended_access", on); !saved)
        trace::warn(log_target, "can't save unattended access setting: " + saved.error().text());
    else
        trace::info(log_target, "unattended access setting updated", {{"on", on}});
    const bool current = flag.get();
    status.modify([&](link::HostStatus& s) {
        s.unattended_access = current;
        return true;
    });
}

void set_lock_on_end(link::HostStatusWatch& status, bool on) {
    change_switch(status, config::lock_on_end_switch(), on, lock_on_end_texts,
                  [](link::HostStatus& s, bool value) { s.lock_on_end = value; });
}

void set_prevent_sleep(link::HostStatusWatch& status, bool on) {
    change_switch(status, config::prevent_sleep_switch(), on, prevent_sleep_texts,
                  [](link::HostStatus& s, bool value) { s.prevent_sleep = value; });
}

}  // namespace tovrick::host
