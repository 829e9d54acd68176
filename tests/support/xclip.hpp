#pragma once

// xclip as the other X client of a clipboard test: it copies and pastes the way desktop
// programs do. A copy stays in the background serving the selection until another client
// takes it over or the display ends.

#include <cstdio>
#include <string>

namespace tovrick::testing_support {

inline bool xclip_copy(const std::string& display, const std::string& text, const std::string& target = "UTF8_STRING") {
    const std::string command = "DISPLAY=" + display + " xclip -selection clipboard -t " + target + " -i";
    FILE* in = ::popen(command.c_str(), "w");
    if (!in) return false;
    std::fwrite(text.data(), 1, text.size(), in);
    return ::pclose(in) == 0;
}

// Empty when nothing of `target` is on offer; a ";" in the target needs a backslash.
inline std::string xclip_paste(const std::string& display, const std::string& target) {
    const std::string command =
        "DISPLAY=" + display + " xclip -selection clipboard -t " + target + " -o 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return {};
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ::pclose(out);
    return text;
}

}  // namespace tovrick::testing_support
