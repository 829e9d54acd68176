#include "logging/logging_setup.hpp"

#include <gtest/gtest.h>

namespace tovrick::app {
namespace {

TEST(DebugLog, PrefixesLinesAndReplacesInvalidUtf8) {
    testing::internal::CaptureStderr();
    write_debug_log("INFO tovrick_app: name=\xFF\xFE\n");
    write_debug_log("");
    const auto out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "Tovrick: INFO tovrick_app: name=\xEF\xBF\xBD\xEF\xBF\xBD\n");
}

}  // namespace
}  // namespace tovrick::app
