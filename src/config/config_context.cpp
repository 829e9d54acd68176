#include "config/config_context.hpp"

#include "config/config_file.hpp"
#include "platform/executable/executable_path.hpp"
#include "platform/ui_language/ui_language.hpp"

namespace tovrick::config {

namespace {

std::mutex current_mutex;
std::shared_ptr<Context> current;

Language from_language_id(std::uint16_t id) {
    switch (id & 0x3FF) {
        case 0x04: return Language::zh;
        case 0x16: return Language::pt_br;
        default: return Language::en;
    }
}

bool is_language(std::uint8_t byte) { return byte >= 1 && byte <= 3; }

}  // namespace

Context::Context(ContextOptions options) : options_(std::move(options)) {
    if (!options_.system_language) options_.system_language = platform::user_ui_language;
}

std::optional<std::filesystem::path> Context::config_path() const {
    if (options_.directory) return *options_.directory / "config.toml";
    const auto exe = platform::executable_path();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    return exe->parent_path() / "config.toml";
}

const Settings& Context::cached_settings() {
    std::call_once(settings_once_, [&] { settings_ = load_settings(config_path()); });
    return *settings_;
}

LiveSwitches& Context::live_switches() {
    std::call_once(switches_once_, [&] {
switches_ = std::make_unique<LiveSwitches>(cached_settings()); 
    });
    return *switches_;
}

void Context::set_ui_language(Language language) noexcept { ui_language_.store(static_cast<std::uint8_t>(language)); }

Language Context::comment_language() {
    auto byte = ui_language_.load();
    if (!is_language(byte)) {
        const auto saved = cached_settings().language;
        const auto decided = static_cast<std::uint8_t>(saved ? *saved : from_language_id(options_.system_language()));
        std::uint8_t expected = 0;
        byte = ui_language_.compare_exchange_strong(expected, decided) || !is_language(expected) ? decided : expected;
    }
    return static_cast<Language>(byte);
}

Result<void> SettingsLock::lock_between_processes(const std::filesystem::path& config) {
    if (file_lock_) return {};
    std::error_code ignored;
    std::filesystem::create_directories(config.parent_path(), ignored);
    auto lock_path = config;
    lock_path += ".lock";
    auto lock = platform::FileLock::acquire(lock_path);
    if (!lock) return fail("can't lock " + lock_path.string(), lock.error());
    file_lock_.emplace(std::move(*lock));
    return {};
}

std::shared_ptr<Context> context() {
    std::lock_guard lock(current_mutex);
    if (!current) current = std::make_shared<Context>(ContextOptions{});
    return current;
}

void reset_context(ContextOptions options) {
    auto next = std::make_shared<Context>(std::move(options));
    std::lock_guard lock(current_mutex);
    current = std::move(next);
}

std::optional<std::filesystem::path> config_path() { return context()->config_path(); }
const Settings& cached_settings() { return context()->cached_settings(); }
std::uint8_t current_ui_language() { return context()->ui_language(); }
void set_ui_language(Language language) { context()->set_ui_language(language); }

void freeze_settings() {
    auto ctx = context();
    SettingsLock lock(*ctx);
    lock.freeze();
}

bool settings_frozen() { return context()->frozen(); }

}  // namespace tovrick::config
