#include "base/trace_filter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovrick::trace {
namespace {

struct FilterCase {
    const char* filter;
    Level level;
    const char* target;
    bool admitted;
};

class FilterTable : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, AdmitsByMostSpecificDirective) {
    const auto& c = GetParam();
    const auto f = Filter::parse_strict(c.filter);
    ASSERT_TRUE(f.has_value()) << c.filter;
    EXPECT_EQ(f->admits(c.level, c.target), c.admitted) << c.filter << " " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    testing::Values(
        FilterCase{"info", Level::info, "tovrick_proto::cbor", true},
        FilterCase{"info", Level::debug, "tovrick_proto::cbor", false},
        FilterCase{"debug", Level::debug, "tovrick_lib::winsvc::user", true},
        FilterCase{"warn", Level::error, "x", true},
        FilterCase{"info,tovrick_proto=debug", Level::debug, "tovrick_proto::cbor", true},
        FilterCase{"info,tovrick_proto=debug", Level::debug, "tovrick_link::transport", false},
        // A target covers the targets below it in the module path, not mere prefixes.
        FilterCase{"error,tovrick_link=trace", Level::debug, "tovrick_linker", false},
        FilterCase{"tovrick_link=trace,tovrick_link::quic=error", Level::warn, "tovrick_link::quic::conn", false},
        FilterCase{"tovrick_link::quic=error,tovrick_link=trace", Level::warn, "tovrick_link::lanes", true},
        FilterCase{"debug,tovrick_link=off", Level::error, "tovrick_link", false},
        // Only target directives: other targets are off.
        FilterCase{"tovrick_link=debug", Level::error, "tovrick_proto", false},
        FilterCase{" INFO , tovrick_app = Trace ", Level::trace, "tovrick_app::shell", true},
        // Among equal targets the later directive wins.
        FilterCase{"info,debug", Level::debug, "x", true},
        FilterCase{"debug,info", Level::debug, "x", false}));

TEST(Filter, StrictRejectsTheWholeTextOnOneBadDirective) {
    for (const char* bad : {"info,verbose", "tovrick=loud", "=info", "a b=info", "a=b=c"})
        EXPECT_FALSE(Filter::parse_strict(bad).has_value()) << bad;
    const auto lenient = Filter::parse_lenient("verbose,tovrick_app=debug");
    EXPECT_TRUE(lenient.admits(Level::debug, "tovrick_app::x"));
}

TEST(Filter, DefaultKeepsQuicTargetsAtWarn) {
    const auto f = Filter::default_filter();
    EXPECT_TRUE(f.admits(Level::info, "tovrick_proto::cbor"));
    EXPECT_FALSE(f.admits(Level::debug, "tovrick_proto::cbor"));
    for (auto target : {kQuicProtocolTarget, kQuicConnectionTarget}) {
        EXPECT_FALSE(f.admits(Level::info, target));
        EXPECT_TRUE(f.admits(Level::warn, target));
    }
}

TEST(Filter, FromEnvFallsBackEntirelyOnOneInvalidDirective) {
    ::setenv("TOVRICK_LOG", "debug", 1);
    EXPECT_TRUE(Filter::from_env().admits(Level::debug, "tovrick_app"));
    ::setenv("TOVRICK_LOG", "debug,tovrick_app=chatty", 1);
    const auto f = Filter::from_env();
    EXPECT_FALSE(f.admits(Level::debug, "tovrick_app"));
    EXPECT_TRUE(f.admits(Level::info, "tovrick_app"));
    EXPECT_FALSE(f.admits(Level::info, kQuicProtocolTarget));
    ::setenv("TOVRICK_LOG", "", 1);
    EXPECT_TRUE(Filter::from_env().admits(Level::info, "x"));
    ::setenv("TOVRICK_LOG", "\xff\xfe", 1);
    EXPECT_FALSE(Filter::from_env().admits(Level::debug, "x"));
    ::unsetenv("TOVRICK_LOG");
    EXPECT_FALSE(Filter::from_env().admits(Level::debug, "x"));
}

}  // namespace
}  // namespace tovrick::trace
