// A hand-edited config.toml through the typed readers that turn it into settings, the
// host's identity and pairing table and the console identity. Whatever toml++ accepts,
// they must read without failing, and appending to an array must leave valid TOML.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/controller_identity.hpp"
#include "config/host_table.hpp"
#include "config/settings.hpp"
#include "config/toml_document.hpp"
#include "platform/secret_store/secret_store.hpp"

namespace doc = tovrick::config::toml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovrick;
    // Protected values are tried against a key that does not exist, never a real one.
    static const bool hermetic = [] {
        platform::use_secret_store_files(platform::SecretStoreFiles{"/nonexistent/tovrick-fuzz/secret.key"});
        return true;
    }();
    (void)hermetic;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto root = doc::parse_values(text);
    if (!root) return 0;
    (void)config::settings_from(*root);
    (void)config::read_host_table(*root);
    (void)config::read_console_identity(*root);

    auto document = doc::Document::parse(text);
    if (!document) std::abort();
    for (const auto& [key, node] : *root) {
        if (!node.is_array()) continue;
        if (document->append_to_array({}, key.str(), doc::Value(std::string("x"))) && !document->values()) std::abort();
    }
    return 0;
}
