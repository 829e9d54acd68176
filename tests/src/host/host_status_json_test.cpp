#include "host/host_status_json.hpp"

#include <gtest/gtest.h>

namespace tovrick::host {
namespace {

TEST(HostStatusJson, ServerStatesAndConsentsInTheInterfaceForm) {
    using link::ControllerErrorKind;
    const std::pair<link::ServerState, std::string> states[] = {
        {link::ServerState::connecting(), R"({"state":"connecting"})"},
        {link::ServerState::connected(), R"({"state":"connected"})"},
        {link::ServerState::disconnected({ControllerErrorKind::ServerLost, "reset", 0, 0}),
         R"({"state":"disconnected","reason":{"kind":"serverLost","detail":"reset"}})"},
        {link::ServerState::disconnected({ControllerErrorKind::Incompatible, {}, 11, 10}),
         R"({"state":"disconnected","reason":{"kind":"incompatible","server":11,"client":10}})"},
        {link::ServerState::disconnected({ControllerErrorKind::CertMismatch, {}, 0, 0}),
         R"({"state":"disconnected","reason":{"kind":"certMismatch"}})"},
    };
    for (const auto& [state, json] : states) EXPECT_EQ(to_json(state).dump(), json);

    const link::ConsentRequestView request{7, "tech", "10.0.0.2", "123-456", "desktop", 1000, 30, {{"tech", "hi", 1001}}};
    EXPECT_EQ(serialize_consent_requests({request}).dump(),
              R"([{"sessionId":7,"name":"tech","ip":"10.0.0.2","safety":"123-456","mode":"desktop","createdAtMs":1000,)"
              R"("timeoutSecs":30,"chat":[{"from":"tech","text":"hi","tsMs":1001}]}])");
}

}  // namespace
}  // namespace tovrick::host
