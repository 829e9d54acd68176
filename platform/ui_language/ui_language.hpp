#pragma once

#include <cstdint>
#include <string_view>

namespace tovrick::platform {

// The user's interface language as a Windows language identifier: the primary
// language in the low 10 bits (0x04 Chinese, 0x09 English, 0x16 Portuguese), the
// sub-language above. Linux takes it from LANGUAGE, LC_ALL, LC_MESSAGES or LANG.
std::uint16_t user_ui_language();

// The identifier for a locale name such as "zh_CN.UTF-8" or "pt_BR"; English for
// "C", "POSIX", an empty name and languages the program does not tell apart.
std::uint16_t language_id_for_locale(std::string_view locale);

}  // namespace tovrick::platform
