#pragma once

// An Xvfb server of a test's own on a free display number, stopped and reaped at the end.

#include <string>

#include "../../../support/announcing_process.hpp"

namespace tovrick::host::testing {

class XvfbServer {
public:
    // `screen` as Xvfb's -screen takes it, e.g. "640x480x24".
    explicit XvfbServer(const std::string& screen = "640x480x24")
        : process_({"Xvfb", "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp", "-br"}),
          name_(process_.line().empty() ? std::string() : ":" + process_.line()) {}

    bool ready() const { return !name_.empty(); }
    // ":N"
    const std::string& name() const { return name_; }

private:
    testing_support::AnnouncingProcess process_;
    std::string name_;
};

}  // namespace tovrick::host::testing
