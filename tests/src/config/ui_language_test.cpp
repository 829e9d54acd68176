#include "platform/ui_language/ui_language.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tovrick::platform {
namespace {

TEST(UiLanguage, LocaleNamesMapToWindowsLanguageIds) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"zh_CN.UTF-8", 0x0804}, {"zh_TW", 0x0404}, {"pt_BR.UTF-8", 0x0416}, {"pt_PT", 0x0816}, {"pt", 0x0816},
        {"en_US.UTF-8", 0x0409}, {"de_DE@euro", 0x0407}, {"C", 0x0409}, {"POSIX", 0x0409}, {"", 0x0409},
        {"xx_YY", 0x0409},
    };
    for (const auto& [locale, id] : cases) EXPECT_EQ(language_id_for_locale(locale), id) << locale;
}

TEST(UiLanguage, TheFirstSetVariableWinsAndLanguageIsAList) {
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    for (const auto* n : names) saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);

    ::setenv("LANGUAGE", "", 1);
    ::setenv("LC_ALL", "", 1);
    ::setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(user_ui_language(), 0x0804);
    ::setenv("LANGUAGE", "pt_BR:en", 1);
    EXPECT_EQ(user_ui_language(), 0x0416);

    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
        else ::unsetenv(names[i]);
    }
}

}  // namespace
}  // namespace tovrick::platform
