#pragma once

#include <string>
#include <string_view>

namespace tovrick::platform {

// How this computer introduces itself: its name and a one-line description of its
// operating system. Filled once per process, on first use.
struct HostDescription {
    std::string computer_name;  // possibly empty
    std::string os_description;
};

const HostDescription& host_description();

// The operating system's description from the text of an os-release file: PRETTY_NAME,
// else NAME with VERSION, else "Linux".
std::string os_description_from(std::string_view os_release);

}  // namespace tovrick::platform
