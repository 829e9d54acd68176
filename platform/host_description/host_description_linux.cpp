#include "platform/host_description/host_description.hpp"

#include <fstream>
#include <limits.h>
#include <map>
#include <sstream>
#include <unistd.h>

namespace tovrick::platform {

namespace {

// One shell-style value: quoted with " or ' (backslash escapes inside "), or bare.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

std::map<std::string, std::string, std::less<>> os_release_values(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (line.empty() || line.front() == '#' || eq == std::string::npos) continue;
        values[line.substr(0, eq)] = unquote(std::string_view(line).substr(eq + 1));
    }
    return values;
}

std::string read_computer_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string read_os_description() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        return os_description_from(text.str());
    }
    return os_description_from({});
}

}  // namespace

std::string os_description_from(std::string_view os_release) {
    const auto values = os_release_values(os_release);
    const auto value = [&](std::string_view key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string{} : found->second;
    };
    if (auto pretty = value("PRETTY_NAME"); !pretty.empty()) return pretty;
    auto name = value("NAME");
    if (name.empty()) return "Linux";
    if (const auto version = value("VERSION"); !version.empty()) name += " " + version;
    return name;
}

const HostDescription& host_description() {
    static const HostDescription description{read_computer_name(), read_os_description()};
    return description;
}

}  // namespace tovrick::platform
