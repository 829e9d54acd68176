#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How the host introduces itself to a controller: its computer name and a one-line
// description of its operating system, computed once per process.
namespace tovrick::host {

struct HostOsInfo {
    std::string computer_name;  // possibly empty
    std::string os_description;
};

// Reads an environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// COMPUTERNAME when it is set, valid UTF-8 and not blank (taken untrimmed), else
// HOSTNAME by the same rule, else nothing.
std::optional<std::string> computer_name_from(const EnvLookup& env);

// A Windows product description: "Windows 10" reads "Windows 11" from build 22000
// on; a missing product is "Windows"; the display version follows after a space.
std::string windows_os_description(const std::optional<std::string>& product, std::optional<std::string_view> build,
                                   const std::optional<std::string>& display_version);

// The filling step: the computer name by the environment rule, then the system's;
// the description of the running system.
HostOsInfo host_os_info(const EnvLookup& env);

// The process-wide record, filled on first use.
const HostOsInfo& host_os_info_once();

}  // namespace tovrick::host
