#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "config/live_switches.hpp"
#include "config/settings.hpp"
#include "platform/file_lock/file_lock.hpp"

namespace tovrick::config {

struct ContextOptions {
    // The directory of config.toml instead of the executable's.
    std::optional<std::filesystem::path> directory;
    // The system's interface language as a Windows language identifier.
    std::function<std::uint16_t()> system_language;
    // How often the watcher looks at the file.
    std::chrono::milliseconds watch_interval{3000};
};

// The settings store's process-wide state: the cached record, the live switches, the
// interface-language byte, the frozen flag, and the settings lock with the last saved text.
class Context {
public:
    explicit Context(ContextOptions options);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    std::optional<std::filesystem::path> config_path() const;
    const Settings& cached_settings();
    LiveSwitches& live_switches();

    // 0 not yet decided, else a `Language`.
    std::uint8_t ui_language() const noexcept { return ui_language_.load(); }
    void set_ui_language(Language language) noexcept;
    // The interface language, decided on first need from the saved language or the system's.
    Language comment_language();

    std::chrono::milliseconds watch_interval() const noexcept { return options_.watch_interval; }
    bool frozen() const noexcept { return frozen_.load(); }
    // Counts running watcher threads.
    std::atomic<int>& watchers() noexcept { return watchers_; }

private:
    friend class SettingsLock;

    ContextOptions options_;
    std::once_flag settings_once_;
    std::optional<Settings> settings_;
    std::once_flag switches_once_;
    std::unique_ptr<LiveSwitches> switches_;
    std::atomic<std::uint8_t> ui_language_{0};
    std::atomic<bool> frozen_{false};
    std::atomic<int> watchers_{0};
    std::mutex lock_;
    std::optional<std::string> last_saved_text_;
};

// The settings lock of this process. Writers also take the lock file beside config.toml,
// which the desktop application and the host agent share.
class SettingsLock {
public:
    explicit SettingsLock(Context& context) : context_(context), lock_(context.lock_) {}

    bool frozen() const noexcept { return context_.frozen(); }
    void freeze() noexcept { context_.frozen_.store(true); }
    std::optional<std::string>& last_saved_text() noexcept { return context_.last_saved_text_; }
    // Takes "config.toml.lock" beside `config`, waiting for the other process.
    Result<void> lock_between_processes(const std::filesystem::path& config);

private:
    Context& context_;
    std::lock_guard<std::mutex> lock_;
    std::optional<platform::FileLock> file_lock_;
};

// The current process-wide context.
std::shared_ptr<Context> context();
// Replaces the process-wide context with a fresh one (tests, and nothing else).
void reset_context(ContextOptions options = {});

// The path of config.toml: the executable's directory joined with "config.toml".
std::optional<std::filesystem::path> config_path();
const Settings& cached_settings();

// The interface-language byte shared with the application shell.
std::uint8_t current_ui_language();
void set_ui_language(Language language);
// Sets the frozen flag under the settings lock: from then on nothing writes config.toml.
void freeze_settings();
bool settings_frozen();

}  // namespace tovrick::config
