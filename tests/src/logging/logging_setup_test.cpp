#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

// Runs the probe with the given environment assignments and returns its standard error.
std::string probe(const std::string& env, const std::string& mode) {
    const std::string cmd = "env -u TOVRICK_LOG -u NO_COLOR " + env + " " + TOVRICK_LOGGING_PROBE + " " + mode + " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(LoggingSetup, AgentLinesGoToTheDebugOutputWithPrefixAndNoTimeOrColour) {
    const auto out = probe("NO_COLOR=", "agent");
    EXPECT_TRUE(has(out, "Tovrick:  INFO tovrick_app::probe: probe started name=h\xEF\xBF\xBDst\n")) << out;
    EXPECT_FALSE(has(out, "\x1b[")) << out;
    EXPECT_FALSE(has(out, "removed leftover directory")) << out;
    EXPECT_FALSE(has(out, "quic info")) << out;
    EXPECT_TRUE(has(out, "Tovrick:  WARN ngtcp2: quic warning")) << out;
}

TEST(LoggingSetup, TovrickLogChangesTheFilterButNotTheFixedCliOne) {
    EXPECT_TRUE(has(probe("TOVRICK_LOG=debug", "agent"), "removed leftover directory"));
    EXPECT_TRUE(has(probe("TOVRICK_LOG=debug NO_COLOR=1", "desktop"), "removed leftover directory"));
    EXPECT_FALSE(has(probe("TOVRICK_LOG=debug", "cli"), "removed leftover directory"));
    // One bad directive: the whole default filter instead.
    const auto fallback = probe("TOVRICK_LOG=debug,tovrick_app=loud", "agent");
    EXPECT_FALSE(has(fallback, "removed leftover directory"));
    EXPECT_TRUE(has(fallback, "probe started"));
}

TEST(LoggingSetup, DesktopLinesCarryUtcTimeAndHonourNoColor) {
    const auto plain = probe("NO_COLOR=1", "desktop");
    const std::regex timed(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z  INFO tovrick_app::probe: probe started)");
    EXPECT_TRUE(std::regex_search(plain, timed)) << plain;
    EXPECT_FALSE(has(plain, "\x1b[")) << plain;
    EXPECT_FALSE(has(plain, "Tovrick: ")) << plain;
    EXPECT_TRUE(has(probe("NO_COLOR=", "desktop"), "\x1b[")) << "an empty NO_COLOR leaves colours on";
    EXPECT_TRUE(has(probe("", "desktop"), "\x1b["));
    EXPECT_FALSE(has(probe("", "cli"), "\x1b["));
}

}  // namespace
