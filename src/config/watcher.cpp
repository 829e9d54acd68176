#include "config/watcher.hpp"

#include <system_error>
#include <thread>

#include "base/trace.hpp"
#include "config/config_file.hpp"
#include "config/config_io.hpp"
#include "platform/thread_name/thread_name.hpp"

namespace tovrick::config {

namespace {

// Remembers the file's text when it reads and parses; anything else changes nothing.
void remember_file(Context& ctx, const std::filesystem::path& path) {
    SettingsLock lock(ctx);
    const auto text = read_config_text(path);
    if (text && *text && toml::parse_values(**text)) lock.last_saved_text() = **text;
}

void rebuild_and_report(Context& ctx, const std::filesystem::path& path) {
    const auto rebuilt = rewrite_config(ctx, path, nullptr);
    if (!rebuilt)
        trace::warn(log_target, "can't recreate " + path.string() + ": " + rebuilt.error().text());
    else if (*rebuilt)
        trace::info(log_target, path.string() + " was deleted, recreated it");
}

}  // namespace

void watch_config(const std::shared_ptr<Context>& ctx, const std::filesystem::path& path) {
    std::optional<std::filesystem::file_time_type> seen;
    for (;;) {
        std::this_thread::sleep_for(ctx->watch_interval());
        if (ctx->frozen()) break;
        std::error_code ec;
        const auto modified = std::filesystem::last_write_time(path, ec);
        if (!ec) {
            if (seen && *seen == modified) continue;
            remember_file(*ctx, path);
            seen = modified;
        } else if (ec == std::errc::no_such_file_or_directory) {
            rebuild_and_report(*ctx, path);
            seen.reset();
        }
    }
}

void spawn_config_watcher() {
    auto ctx = context();
    const auto path = ctx->config_path();
    if (!path) return;
    try {
        ++ctx->watchers();
        std::thread([ctx, path = *path] {
            platform::name_current_thread("tovrick-config");
            watch_config(ctx, path);
            --ctx->watchers();
        }).detach();
    } catch (const std::system_error& e) {
        --ctx->watchers();
        trace::warn(log_target, std::string("can't watch the configuration file: ") + e.code().message());
    }
}

}  // namespace tovrick::config
