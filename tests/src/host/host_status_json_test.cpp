#include "host/host_status_json.hpp"

#include <gtest/gtest.h>

namespace tovrick::host {
namespace {

TEST(HostStatusJson, ConsentsInTheInterfaceForm) {
    const link::ConsentRequestView request{7, "tech", "10.0.0.2", "123-456", "desktop", 1000, 30, {{"tech", "hi", 1001}}};
    EXPECT_EQ(serialize_consent_requests({request}).dump(),
              R"([{"sessionId":7,"name":"tech","ip":"10.0.0.2","safety":"123-456","mode":"desktop","createdAtMs":1000,)"
              R"("timeoutSecs":30,"chat":[{"from":"tech","text":"hi","tsMs":1001}]}])");
}

}  // namespace
}  // namespace tovrick::host
