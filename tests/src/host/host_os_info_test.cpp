#include "host/host_os_info.hpp"

#include <map>

#include <gtest/gtest.h>

#include "platform/host_description/host_description.hpp"

namespace tovrick::host {
namespace {

EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(HostOsInfo, ComputerNameComesFromTheEnvironmentThenTheSystem) {
    const std::vector<std::pair<std::map<std::string, std::string>, std::optional<std::string>>> cases{
        {{{"COMPUTERNAME", " DESK-1 "}, {"HOSTNAME", "other"}}, " DESK-1 "},
        {{{"COMPUTERNAME", "   "}, {"HOSTNAME", "lab-pc"}}, "lab-pc"},
        {{{"COMPUTERNAME", "bad\xff"}, {"HOSTNAME", "lab-pc"}}, "lab-pc"},
        {{{"HOSTNAME", "\t"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [env, name] : cases) EXPECT_EQ(computer_name_from(env_of(env)), name);

    const auto& system = platform::host_description();
    EXPECT_EQ(host_os_info(env_of({})).computer_name, system.computer_name);
    EXPECT_EQ(host_os_info(env_of({{"HOSTNAME", "lab-pc"}})).computer_name, "lab-pc");
    EXPECT_EQ(host_os_info_once().os_description, system.os_description);
    EXPECT_EQ(&host_os_info_once(), &host_os_info_once());
}

TEST(HostOsInfo, WindowsProductFollowsTheBuild) {
    struct Case {
        std::optional<std::string> product;
        std::optional<std::string_view> build;
        std::optional<std::string> display;
        std::string expected;
    };
    const Case cases[] = {
        {"Windows 10 Pro", "22631", "23H2", "Windows 11 Pro 23H2"},
        {"Windows 10 Pro", "+22000", std::nullopt, "Windows 11 Pro"},
        {"Windows 10 Pro", "19045", "22H2", "Windows 10 Pro 22H2"},
        {"Windows 10 Pro", "build", "22H2", "Windows 10 Pro 22H2"},
        {"Windows 10 Pro", std::nullopt, std::nullopt, "Windows 10 Pro"},
        {"Windows 10 Windows 10", "26100", std::nullopt, "Windows 11 Windows 11"},
        {std::nullopt, std::nullopt, std::nullopt, "Windows"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_os_description(c.product, c.build, c.display), c.expected);
}

}  // namespace
}  // namespace tovrick::host
