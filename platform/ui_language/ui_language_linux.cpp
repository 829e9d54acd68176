#include "platform/ui_language/ui_language.hpp"

#include <cstdlib>
#include <string>

namespace tovrick::platform {

namespace {

constexpr std::uint16_t english_us = 0x0409;

struct Mapping {
    std::string_view language;
    std::string_view territory;  // empty: any
    std::uint16_t id;
};

constexpr Mapping mappings[] = {
    {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04}, {"zh", "", 0x0804}, {"pt", "BR", 0x0416},
    {"pt", "", 0x0816},   {"en", "GB", 0x0809}, {"en", "", 0x0409}, {"de", "", 0x0407},
    {"fr", "", 0x040C},   {"es", "", 0x0C0A},   {"it", "", 0x0410}, {"ja", "", 0x0411},
    {"ko", "", 0x0412},   {"ru", "", 0x0419},
};

}  // namespace

std::uint16_t language_id_for_locale(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    const auto sep = locale.find_first_of("_-");
    const auto language = locale.substr(0, sep);
    const auto territory = sep == std::string_view::npos ? std::string_view{} : locale.substr(sep + 1);
    for (const auto& m : mappings)
        if (m.language == language && (m.territory.empty() || m.territory == territory)) return m.id;
    return english_us;
}

std::uint16_t user_ui_language() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string_view v(value);
        // LANGUAGE is a priority list: the first entry counts.
        v = v.substr(0, v.find(':'));
        if (!v.empty()) return language_id_for_locale(v);
    }
    return english_us;
}

}  // namespace tovrick::platform
