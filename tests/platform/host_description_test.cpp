#include "platform/host_description/host_description.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tovrick::platform {
namespace {

TEST(HostDescription, OsReleaseForms) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"# comment\r\nNAME=Fedora\r\nVERSION='40 (Workstation)'\r\n", "Fedora 40 (Workstation)"},
        {"NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"PRETTY_NAME=\"\"\nNAME=Arch\n", "Arch"},
        {"", "Linux"},
        {"garbage without equals\n", "Linux"},
    };
    for (const auto& [text, description] : cases) EXPECT_EQ(os_description_from(text), description) << text;
}

TEST(HostDescription, ComputerNameIsTheHostName) {
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(host_description().computer_name, name);
    EXPECT_FALSE(host_description().os_description.empty());
    EXPECT_EQ(&host_description(), &host_description());
}

}  // namespace
}  // namespace tovrick::platform
