#include "config/host_table.hpp"

#include <chrono>

#include "base/trace.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "config/config_file.hpp"
#include "config/settings.hpp"
#include "config/standard_table.hpp"
#include "proto/hex.hpp"
#include "proto/pairing_code.hpp"

namespace tovrick::config {

namespace {

const toml::KeyPath host_path{"host"};
const toml::KeyPath paired_path{"host", "paired"};
constexpr std::size_t name_limit = link::max_paired_name;

bool chinese() { return context()->comment_language() == Language::zh; }

std::string host_comment() {
    return chinese() ? "\n# 本机作为被控端的端到端加密身份（key）和配对码（pairing），由 Tovrick 维护，都是加密保存的。\n"
                       "# 删掉 key 会生成新的身份：连过本机的控制端会提示本机的身份变了\n"
                     : "\n# This computer's end-to-end encryption identity as a host (key) and its pairing code (pairing). "
                       "Maintained by Tovrick, stored encrypted.\n"
                       "# Deleting key creates a new identity: controllers that connected before will warn that this "
                       "computer's identity changed\n";
}

std::string paired_comment() {
    return chinese() ? "\n# 配对过的控制端（它们的公钥）：不用配对码就能连本机。删掉一项就是忘掉那个控制端\n"
                     : "\n# Paired controllers (their public keys): they can connect without the pairing code. Delete an "
                       "entry to forget that controller\n";
}

// Milliseconds since 1970 of a date or date-time; a missing time is midnight, a missing offset UTC.
std::int64_t milliseconds_of(const ::toml::node& node) {
    using namespace std::chrono;
    ::toml::date date{};
    ::toml::time time{};
    std::int64_t offset_minutes = 0;
    if (const auto* dt = node.as_date_time()) {
        date = dt->get().date;
        time = dt->get().time;
        if (dt->get().offset) offset_minutes = dt->get().offset->minutes;
    } else if (const auto* d = node.as_date()) {
        date = d->get();
    } else {
        return 0;
    }
    const auto days = sys_days(year_month_day(year(date.year), month(date.month), day(date.day)));
    const auto at = days + hours(time.hour) + minutes(time.minute) + seconds(time.second) - minutes(offset_minutes);
    return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

std::vector<PairedController> read_paired_list(const ::toml::array& array) {
    std::vector<PairedController> out;
    auto it = array.cbegin();
    while (auto entry = read_paired_entry(it, array.cend())) out.push_back(std::move(*entry));
    if (out.size() > link::max_paired_controllers) out.erase(out.begin(), out.end() - link::max_paired_controllers);
    return out;
}

Result<void> write_paired_list(toml::Document& document, const std::vector<PairedController>& paired) {
    document.remove_table(paired_path);
    const auto newest = paired.size() > link::max_paired_controllers ? paired.end() - link::max_paired_controllers : paired.begin();
    for (auto it = newest; it != paired.end(); ++it) {
        const auto added = document.append_array_table(paired_path, it == newest ? paired_comment() : "\n");
        if (!added) return fail("can't add the paired controllers under [host]");
        const auto index = *added;
        document.set(paired_path, "key", it->key, {}, index);
        document.set(paired_path, "name", std::string(first_characters(it->name, name_limit)), {}, index);
        if (it->since > 0)
            if (const auto at = toml::DateTime::from(std::chrono::floor<std::chrono::seconds>(
                    std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(it->since)))))
                document.set(paired_path, "since", *at, {}, index);
    }
    return {};
}

Result<bool> has_root_paired_list(const toml::Document& document) {
    const auto values = document.values();
    if (!values) return std::unexpected(values.error());
    const auto* node = values->get().get("paired");
    return node && node->is_array();
}

}  // namespace

std::optional<SecretBytes> load_protected(const ::toml::table& host, std::string_view key, SecretPurpose purpose) {
    const auto* text = host.get_as<std::string>(key);
    if (!text) return std::nullopt;
    auto plain = unprotect_secret_b64(text->get(), purpose);
    if (!plain) {
        trace::warn(log_target, "config.toml: can't read [host] " + std::string(key) + " (" + plain.error().text() + ")");
        return std::nullopt;
    }
    return std::move(*plain);
}

std::optional<PairedController> read_paired_entry(::toml::array::const_iterator& it, ::toml::array::const_iterator end) {
    for (; it != end; ++it) {
        const auto* entry = it->as_table();
        if (!entry) continue;
        const auto* key = entry->get_as<std::string>("key");
        if (!key) continue;
        std::string hex(trim_white_space(key->get()));
        for (char& c : hex)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!proto::parse_sha256_hex(hex)) continue;
        PairedController controller{std::move(hex), {}, 0};
        if (const auto* name = entry->get_as<std::string>("name"))
            controller.name = std::string(first_characters(name->get(), name_limit));
        if (const auto* since = entry->get("since")) controller.since = milliseconds_of(*since);
        ++it;
        return controller;
    }
    return std::nullopt;
}

StoredHost read_host_table(const ::toml::table& root) {
    StoredHost stored;
    const auto* host = root.get_as<::toml::table>("host");
    if (host) {
        if (auto key = load_protected(*host, "key", SecretPurpose::HostIdentity); key && key->size() == 32) stored.key = std::move(key);
        if (const auto code = load_protected(*host, "pairing", SecretPurpose::PairingCode)) {
            const std::string_view text(reinterpret_cast<const char*>(code->data()), code->size());
            if (is_valid_utf8(text)) stored.pairing_code = proto::normalize_pairing_code(text);
        }
        if (const auto* locked = host->get_as<bool>("pairing_locked")) stored.pairing_locked = locked->get();
    }
    if (const auto* paired = host ? host->get_as<::toml::array>("paired") : nullptr) {
        stored.paired = read_paired_list(*paired);
    } else if (!host || !host->contains("paired")) {
        if (const auto* old = root.get_as<::toml::array>("paired")) {
            stored.paired = read_paired_list(*old);
            stored.paired_at_root = true;
        }
    }
    return stored;
}

StoredHost load_host_table() {
    const auto root = read_config_values();
    if (!root) return {};
    auto stored = read_host_table(*root);
    if (stored.paired_at_root) {
        const auto moved = update_config([](toml::Document& document) -> Result<void> {
            const auto values = document.values();
            if (!values) return std::unexpected(values.error());
            const auto* old = values->get().get_as<::toml::array>("paired");
            if (!old) return {};
            const auto paired = read_paired_list(*old);
            if (auto host = get_or_create_host_table(document); !host) return host;
            if (auto written = write_paired_list(document, paired); !written) return written;
            document.remove({}, "paired");
            return {};
        });
        if (!moved) trace::warn(log_target, "can't move the paired controllers under [host]: " + moved.error().text());
    }
    return stored;
}

Result<void> get_or_create_host_table(toml::Document& document) { return ensure_standard_table(document, "host", host_comment()); }

Result<void> save_host_key(const std::string& stored_key) {
    return update_config([&](toml::Document& document) -> Result<void> {
        if (auto host = get_or_create_host_table(document); !host) return host;
        document.set(host_path, "key", stored_key);
        return {};
    });
}

void save_pairing_state(const PairingSnapshot& snapshot) {
    const auto code = std::span(reinterpret_cast<const std::uint8_t*>(snapshot.code.data()), snapshot.code.size());
    const auto pairing = protect_secret_b64(code, SecretPurpose::PairingCode);
    const auto saved = !pairing ? Result<void>(std::unexpected(pairing.error())) : update_config([&](toml::Document& document) -> Result<void> {
        if (auto host = get_or_create_host_table(document); !host) return host;
        document.set(host_path, "pairing", *pairing);
        document.set(host_path, "pairing_locked", snapshot.locked);
        if (auto written = write_paired_list(document, snapshot.paired); !written) return written;
        // The list now lives under [host]; a copy at the root would come back after forgetting.
        const auto at_root = has_root_paired_list(document);
        if (!at_root) return std::unexpected(at_root.error());
        if (*at_root) document.remove({}, "paired");
        return {};
    });
    if (!saved) trace::warn(log_target, "can't save the pairing state: " + saved.error().text());
}

}  // namespace tovrick::config
