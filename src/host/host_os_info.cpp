#include "host/host_os_info.hpp"

#include <charconv>
#include <cstdlib>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "platform/host_description/host_description.hpp"

namespace tovrick::host {

namespace {

constexpr std::uint32_t first_windows_11_build = 22000;

std::optional<std::uint32_t> parse_build(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

std::optional<std::string> system_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> computer_name_from(const EnvLookup& env) {
    for (const auto* name : {"COMPUTERNAME", "HOSTNAME"}) {
        const auto value = env(name);
        if (value && is_valid_utf8(*value) && !trim_white_space(*value).empty()) return value;
    }
    return std::nullopt;
}

std::string windows_os_description(const std::optional<std::string>& product, std::optional<std::string_view> build,
                                   const std::optional<std::string>& display_version) {
    std::string text = product.value_or("Windows");
    const auto number = build ? parse_build(*build) : std::nullopt;
    if (number && *number >= first_windows_11_build) text = replace_all(std::move(text), "Windows 10", "Windows 11");
    if (display_version) text += " " + *display_version;
    return text;
}

HostOsInfo host_os_info(const EnvLookup& env) {
    const auto& system = platform::host_description();
    return {computer_name_from(env).value_or(system.computer_name), system.os_description};
}

const HostOsInfo& host_os_info_once() {
    static const HostOsInfo info = host_os_info(system_env);
    return info;
}

}  // namespace tovrick::host
