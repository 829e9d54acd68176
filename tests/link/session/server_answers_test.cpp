/*
 * Checks how the controller side reads two answers from the server: the reason number of a refusal
 * and the protocol versions it supports. Both are table tests that call one function for each row
 * and compare the error's kind, tag and text, or the agreed version.
 */
#include <gtest/gtest.h>

#include <optional>

#include "link/session/controller_error.hpp"
#include "link/session/server_version.hpp"

namespace tovrick::link::test {
namespace {

// Reasons 0 to 4 have a kind of their own. Any other number in the table becomes Failed and keeps
// the number in its text, up to 4294967295, the largest the type holds, which must not print as
// -1.
TEST(RefusalToError, MapsEachReasonToItsKindAndText) {
    struct Case {
        std::uint32_t reason;
        ControllerErrorKind kind;
        const char* tag;
        const char* text;
    };
    const Case cases[] = {
        {0, ControllerErrorKind::CodeNotFound, "codeNotFound", "control code not found, or the host is offline"},
        {1, ControllerErrorKind::RateLimited, "rateLimited", "too many attempts"},
        {2, ControllerErrorKind::HostBusy, "hostBusy", "the host has reached its session limit"},
        {3, ControllerErrorKind::HostOffline, "hostOffline", "the host is offline, waiting for it to come back"},
        {4, ControllerErrorKind::Kicked, "kicked", "the user at the host disconnected all controllers"},
        {5, ControllerErrorKind::Failed, "failed", "the server refused the connection (reason 5)"},
        {7, ControllerErrorKind::Failed, "failed", "the server refused the connection (reason 7)"},
        {4294967295u, ControllerErrorKind::Failed, "failed", "the server refused the connection (reason 4294967295)"},
    };
    for (const auto& c : cases) {
        const ControllerError e = refusal_to_error(c.reason);
        EXPECT_EQ(e.kind, c.kind) << c.reason;
        EXPECT_EQ(e.tag(), c.tag) << c.reason;
        EXPECT_EQ(e.text(), c.text) << c.reason;
    }
}

// The server's range runs from lowest to version, and 10 must lie inside it. Version 11 with
// lowest 9 covers 10; 12 with 11 begins too high; 9 with 5 ends too low. Without a lowest the
// range is the single version, so 11 alone is refused.
TEST(ServerVersion, AcceptsRangesThatMeetTenAndRefusesTheRest) {
    struct Case {
        std::uint16_t version;
        std::optional<std::uint16_t> lowest;
        bool accepted;
    };
    const Case cases[] = {
        {10, std::nullopt, true}, {10, 3, true}, {11, 9, true}, {11, 10, true}, {200, 10, true},
        {9, std::nullopt, false}, {9, 5, false}, {0, std::nullopt, false},
        {12, 11, false}, {11, std::nullopt, false},  // the lowest is the version itself
        {12, 14, false},                              // a lowest above the version counts as the version
    };
    for (const auto& c : cases) {
        const auto outcome = negotiate_server_version(c.version, c.lowest);
        EXPECT_EQ(outcome.has_value(), c.accepted) << c.version;
        if (outcome) {
            // The result is the version both sides will speak, so even a server at 200 gives 10.
            EXPECT_EQ(*outcome, 10);
        } else {
            EXPECT_EQ(outcome.error().kind, ControllerErrorKind::Incompatible);
            // The text names the server's version and leaves out its lowest.
            EXPECT_EQ(outcome.error().text(), "protocol version mismatch (server " + std::to_string(c.version) +
                                                  ", client 10)");
            EXPECT_EQ(outcome.error().tag(), "incompatible");
        }
    }
}

}  // namespace
}  // namespace tovrick::link::test
