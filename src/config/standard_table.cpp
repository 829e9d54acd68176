#include "config/standard_table.hpp"

namespace tovrick::config {

Result<void> ensure_standard_table(toml::Document& document, std::string_view name, const std::string& new_prefix) {
    const toml::KeyPath path{std::string(name)};
    const auto values = document.values();
    if (!values) return std::unexpected(values.error());
    const auto* node = values->get().get(name);
    if (!node) {
        document.insert_table(path, new_prefix);
        return {};
    }
    if (!node->is_table()) return fail("`" + std::string(name) + "` in config.toml must be a table");
    if (document.has_table(path)) return {};

    // Sub-tables with headers of their own would not survive the rewrite.
    for (const auto& [key, value] : *node->as_table()) {
        const toml::KeyPath sub{std::string(name), std::string(key.str())};
        if (document.has_table(sub) || document.array_table_count(sub) > 0)
            return fail("can't edit `" + std::string(name) + "` in config.toml as it is written; write it as a [" +
                        std::string(name) + "] table");
    }
    const auto source = document;
    std::string prefix;
    for (const auto& entry : document.root_entries())
        if (entry.key.front() == name) {
            prefix = entry.prefix;
            break;
        }
    document.remove({}, name);
    document.insert_table(path, prefix);
    document.copy_table_keys(source, name, path);
    return {};
}

}  // namespace tovrick::config
