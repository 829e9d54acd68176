// A hand-edited config.toml is outside input: whatever toml++ accepts must render
// back byte for byte, and stay valid TOML after the edits the program makes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config_file.hpp"
#include "config/decorate.hpp"
#include "config/toml_document.hpp"

using tovrick::config::set_config_value;
namespace doc = tovrick::config::toml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Rebuilding a deleted file from any last text gives a valid file.
    const auto rebuilt = tovrick::config::decorate_config(std::string(text));
    if (!rebuilt || !doc::parse_values(rebuilt->render())) std::abort();

    auto document = doc::Document::parse(text);
    if (!document) return 0;
    if (document->render() != text) std::abort();

    set_config_value(*document, "theme", "dark\"\n[x]", [] { return std::string("# theme\n"); });
    document->insert_table({"server_trust"}, "\n# trust\n");
    document->set({"server_trust"}, "fp", "00");
    if (const auto n = document->append_array_table({"host", "paired"})) document->set({"host", "paired"}, "key", "k", {}, *n);
    auto edited = doc::parse_values(document->render());
    if (!edited) std::abort();
    const auto* theme = edited->get_as<std::string>("theme");
    if (!theme || theme->get() != "dark\"\n[x]") std::abort();

    // Nothing the edits did not aim at may change.
    auto before = *doc::parse_values(text);
    for (auto* values : {&before, &*edited})
        for (const auto* key : {"theme", "server_trust", "host"}) values->erase(key);
    if (before != *edited) std::abort();
    return 0;
}
