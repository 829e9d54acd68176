// Installs one of the logging set-ups named by argv[1] and logs a few lines, so a
// test can check what reaches standard error under a given environment.

#include <cstring>

#include "base/trace.hpp"
#include "base/trace_filter.hpp"
#include "logging/logging_setup.hpp"

int main(int argc, char** argv) {
    namespace trace = tovrick::trace;
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "desktop") == 0) tovrick::app::init_desktop_logging();
    else if (std::strcmp(argv[1], "agent") == 0) tovrick::app::init_logging();
    else tovrick::app::init_cli_logging();
    tovrick::app::init_logging();  // a second installation changes nothing

    trace::info("tovrick_app::probe", "probe started", {{"name", "h\xFFst"}});
    trace::debug("tovrick_app::probe", "removed leftover directory ");
    trace::info(trace::kQuicProtocolTarget, "quic info");
    trace::warn(trace::kQuicProtocolTarget, "quic warning");
    return 0;
}
