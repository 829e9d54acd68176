#include "config/config_file.hpp"

#include "base/trace.hpp"
#include "config/comments.hpp"
#include "config/config_io.hpp"
#include "config/decorate.hpp"

namespace tovrick::config {

namespace {

Error not_valid_toml(const std::filesystem::path& path, const Error& parse_error) {
    return Error::wrap(path.string() + " isn't valid TOML, leaving it alone", parse_error);
}

// Splits a prefix at its first blank line: the head with the first line break, and the rest.
std::pair<std::string, std::string> split_at_blank_line(const std::string& prefix) {
    for (std::size_t lf = prefix.find('\n'); lf != std::string::npos; lf = prefix.find('\n', lf + 1)) {
        const auto next = prefix.compare(lf + 1, 2, "\r\n") == 0 ? lf + 3 : prefix.compare(lf + 1, 1, "\n") == 0 ? lf + 2 : 0;
        if (next != 0) return {prefix.substr(0, lf + 1), prefix.substr(lf + 1)};
    }
    return {prefix, {}};
}

std::string without_leading_line_breaks(std::string text) {
    const auto first = text.find_first_not_of("\r\n");
    return first == std::string::npos ? std::string{} : text.substr(first);
}

}  // namespace

CommentProvider comment_provider(std::string_view key) {
    return [key = std::string(key)] {
        const bool chinese = context()->comment_language() == Language::zh;
        return std::string(key_comment(key, chinese).value_or(""));
    };
}

Settings load_settings(const std::optional<std::filesystem::path>& path) {
    if (!path) return default_settings();
    const auto text = read_config_text(*path);
    if (!text) {
        trace::error(log_target, "can't read " + path->string() + ": " + text.error().text() + "; using the defaults");
        return default_settings();
    }
    if (!*text) return default_settings();
    const auto root = toml::parse_values(**text);
    if (!root) {
        trace::error(log_target, path->string() + ": " + root.error().text() + "; using the defaults");
        return default_settings();
    }
    return settings_from(*root);
}

Settings load_settings() { return load_settings(config_path()); }

std::optional<::toml::table> read_config_values() {
    const auto path = config_path();
    if (!path) return std::nullopt;
    const auto text = read_config_text(*path);
    if (!text || !*text) return std::nullopt;
    auto root = toml::parse_values(**text);
    if (!root) return std::nullopt;
    return std::move(*root);
}

void set_config_value(toml::Document& document, std::string_view key, const toml::Value& value,
                      const CommentProvider& comment) {
    if (document.root_contains(key)) {
        document.set({}, key, value);
        return;
    }
    const std::string text = comment ? comment() : std::string{};
    std::string prefix = "\n" + text;
    if (document.root_key_count() == 0) {
        if (const auto table_prefix = document.first_table_prefix()) {
            auto [head, rest] = split_at_blank_line(*table_prefix);
            prefix = head + "\n" + text;
            document.set_first_table_prefix(document.line_ending() + without_leading_line_breaks(std::move(rest)));
        }
    }
    document.set({}, key, value, prefix);
}

namespace {

// The document to write, read again under the lock or rebuilt when the file is missing.
Result<toml::Document> current_document(SettingsLock& lock, const std::filesystem::path& path) {
    auto text = read_config_text(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return decorate_config(lock.last_saved_text());
    auto document = toml::Document::parse(**text);
    if (!document) return std::unexpected(not_valid_toml(path, document.error()));
    return document;
}

}  // namespace

Result<bool> rewrite_config(Context& ctx, const std::filesystem::path& path, const DocumentChange& change) {
    SettingsLock lock(ctx);
    if (lock.frozen()) return false;
    if (auto locked = lock.lock_between_processes(path); !locked) return std::unexpected(locked.error());
    auto document = current_document(lock, path);
    if (!document) return std::unexpected(document.error());
    if (change)
        if (auto changed = change(*document); !changed) return std::unexpected(changed.error());
    // An edit that broke the text must not replace a file that was valid.
    if (auto valid = document->values(); !valid) return std::unexpected(valid.error());
    auto text = document->render();
    if (auto written = write_config_atomic(path, text); !written) return std::unexpected(written.error());
    lock.last_saved_text() = std::move(text);
    return true;
}

Result<void> update_config(const DocumentChange& change) {
    const auto ctx = context();
    const auto path = ctx->config_path();
    if (!path) return {};
    if (auto rewritten = rewrite_config(*ctx, *path, change); !rewritten) return std::unexpected(rewritten.error());
    return {};
}

Result<void> load_or_create_config() {
    const auto ctx = context();
    if (!ctx->config_path()) return {};
    const auto text = read_config_text(*ctx->config_path());
    if (!text) return std::unexpected(text.error());
    if (*text) {
        if (toml::parse_values(**text)) {
            SettingsLock lock(*ctx);
            lock.last_saved_text() = **text;
        }
        return {};
    }

    const auto path = ctx->config_path();
    if (!path) return {};
    const auto created = rewrite_config(*ctx, *path, nullptr);
    if (!created) return std::unexpected(created.error());
    if (*created) trace::info(log_target, "created " + path->string());
    return {};
}

}  // namespace tovrick::config
