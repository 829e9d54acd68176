#include "base/trace.hpp"

#include <gtest/gtest.h>

#include "base/trace_capture.hpp"
#include "base/trace_format.hpp"

namespace tovrick::trace {
namespace {

TEST(Trace, CaptureRecordsEventsWithFields) {
    const Capture capture(Level::debug);
    debug("tovrick_proto::cbor", "skipping an item from a newer version", {{"variant", std::int64_t{-3}}});
    trace("tovrick_proto::cbor", "below the capture's level");
    warn("tovrick_link::lanes", "lane closed", {{"lane", 6u}, {"peer", "host"}, {"stalled", true}});
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, Level::debug);
    EXPECT_EQ(events[0].target, "tovrick_proto::cbor");
    ASSERT_NE(events[0].field("variant"), nullptr);
    EXPECT_EQ(*events[0].field("variant"), "-3");
    EXPECT_EQ(*events[1].field("lane"), "6");
    EXPECT_EQ(*events[1].field("stalled"), "true");
    EXPECT_EQ(events[1].field("missing"), nullptr);
    EXPECT_EQ(capture.with_message("lane closed").size(), 1u);
}

TEST(Trace, CapturesNestAndRestore) {
    const Capture outer;
    {
        const Capture inner;
        info("t", "inner");
        EXPECT_EQ(inner.events().size(), 1u);
    }
    info("t", "outer");
    ASSERT_EQ(outer.events().size(), 1u);
    EXPECT_EQ(outer.events()[0].message, "outer");
}

TEST(TraceFormat, LineHoldsLevelTargetMessageAndFields) {
    const Field fields[] = {{"session_id", 42u}, {"error", "early eof"}, {"x", ""}};
    const Event e{Level::warn, "tovrick_link::transport", "lane failed", fields};
    EXPECT_EQ(format_event(e, false), " WARN tovrick_link::transport: lane failed session_id=42 error=\"early eof\" x=\"\"");
    const auto coloured = format_event(e, true);
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);
    EXPECT_NE(coloured.find("lane failed"), std::string::npos);
}

}  // namespace
}  // namespace tovrick::trace
