/*
 * Checks which received session messages are let through on which lane. Each test encodes a
 * message or writes its bytes by hand, passes the body to filter_session_message together with a
 * lane, and compares the answer reduced to a short text. Three answers are possible: the message
 * is taken, it is skipped because a newer peer sent a kind we don't know, or it is an error.
 */
#include "link/session/receive_filter.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../../proto/hex_bytes.hpp"
#include "base/trace_capture.hpp"

namespace tovrick::link {
namespace {

using proto::testing_hex::from_hex;
namespace host = proto::host_msg;
namespace ctl = proto::controller_msg;

// One overload for each direction, so host_case and controller_case below can make the same call
// and get the right encoder.
proto::Bytes body_of(const proto::HostMsg& m) {
    proto::Bytes out;
    proto::encode_host_msg(m, out);
    return out;
}
proto::Bytes body_of(const proto::ControllerMsg& m) {
    proto::Bytes out;
    proto::encode_controller_msg(m, out);
    return out;
}

// What the filter made of one body: "message", "skipped" or the error text.
template <class Msg>
std::string outcome(const proto::Bytes& body, FrameClass lane) {
    auto r = filter_session_message<Msg>(body, lane);
    if (!r) return r.error().text();
    // A success can still be empty: that is how the filter reports a message it skipped.
    return *r ? "message" : "skipped";
}

constexpr auto C = FrameClass::Control;
constexpr auto B = FrameClass::Bulk;
const std::string kWrong = "a message on the wrong lane";

TEST(ReceiveFilter, EachMessageIsTakenOnlyOnTheLaneOfItsClass) {
    // For file messages the lane depends on the payload: a fetch belongs on control and an offer
    // on bulk. A message without a payload counts as control.
    const proto::FileMsg fetch = proto::file_msg::Fetch{1, 2, {"a"}, 0, 5, std::nullopt, 10};
    const proto::FileMsg offer = proto::file_msg::Offer{};
    struct Case {
        const char* name;
        // Hides the message type, so both directions fit into one table and each body is tried on
        // both lanes.
        std::function<std::string(FrameClass)> run;
        std::string on_control, on_bulk;
    };
    const auto host_case = [](proto::HostMsg m) {
        return [b = body_of(m)](FrameClass lane) { return outcome<proto::HostMsg>(b, lane); };
    };
    const auto controller_case = [](proto::ControllerMsg m) {
        return [b = body_of(m)](FrameClass lane) { return outcome<proto::ControllerMsg>(b, lane); };
    };
    const Case cases[] = {
        {"host cursor", host_case(host::Cursor{}), "message", kWrong},
        {"host clipboard", host_case(host::Clipboard{"x"}), kWrong, "message"},
        {"host cursor image", host_case(host::CursorImage{}), kWrong, "message"},
        {"host fs", host_case(host::Fs{}), kWrong, "message"},
        {"host files offer", host_case(host::Files{offer}), kWrong, "message"},
        {"host files fetch", host_case(host::Files{fetch}), "message", kWrong},
        {"host empty files", host_case(host::Files{}), "message", kWrong},
        {"controller input", controller_case(ctl::Input{}), "message", kWrong},
        {"controller clipboard", controller_case(ctl::Clipboard{}), kWrong, "message"},
        {"controller fs", controller_case(ctl::Fs{}), kWrong, "message"},
        {"controller files offer", controller_case(ctl::Files{offer}), kWrong, "message"},
        {"controller files fetch", controller_case(ctl::Files{fetch}), "message", kWrong},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(C), c.on_control) << c.name;
        EXPECT_EQ(c.run(B), c.on_bulk) << c.name;
    }
}

TEST(ReceiveFilter, OnlyAnUnknownTopLevelVariantIsSkipped) {
    // Has to exist before the first call, since the test counts the log lines written from here
    // on.
    const trace::Capture capture;
    // Variant 99 with an empty payload, on either lane and in either direction.
    const auto newer = from_hex("82 18 63 80");
    EXPECT_EQ(outcome<proto::HostMsg>(newer, C), "skipped");
    EXPECT_EQ(outcome<proto::ControllerMsg>(newer, B), "skipped");
    const auto lines = capture.with_message("skipping a message from a newer peer");
    // One line for each skip, so two after the two calls above.
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_NE(lines[0].field("variant"), nullptr);
    EXPECT_EQ(*lines[0].field("variant"), "99");

    // An unknown variant inside a required record is no skip, and neither is garbage.
    const auto nested = from_hex("82 0b 81 83 01 81 82 05 82 44 01020304 00 58 20" + std::string(64, '0'));
    EXPECT_EQ(outcome<proto::HostMsg>(nested, C),
              "decode error at position 7: unknown enum variant 5 at position 7: an unknown variant where the "
              "protocol doesn't allow skipping (see tovrick_proto::cbor)");
    // 05 is a bare number where the array around a message should begin, so it fails at byte 0.
    EXPECT_EQ(outcome<proto::HostMsg>(from_hex("05"), C), "unexpected type u8 at position 0: expected array");
    // Still the two lines from before: neither refused body was logged as a skip.
    EXPECT_EQ(capture.with_message("skipping a message from a newer peer").size(), 2u);
}

}  // namespace
}  // namespace tovrick::link
