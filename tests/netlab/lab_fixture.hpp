#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "nat_lab.hpp"
#include "netns_thread.hpp"

namespace tovrick::netlab {

// The lab with a thread in its internet and in each machine; skipped where the system
// can't build it.
class LabFixture : public ::testing::Test {
public:
    void SetUp() override {
        if (auto why = lab_unavailable()) GTEST_SKIP() << "no network namespaces here: " << *why;
        auto made = NatLab::create();
        ASSERT_TRUE(made) << made.error().text();
        lab = std::move(*made);
        for (auto [thread, netns] : {std::pair{&internet, lab->internet()}, {&a, lab->a().machine}, {&b, lab->b().machine}}) {
            auto t = NetnsThread::enter(netns);
            ASSERT_TRUE(t) << t.error().text();
            *thread = std::move(*t);
        }
    }
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

    std::unique_ptr<NatLab> lab;  // declared first: the namespaces go after the threads
    std::unique_ptr<NetnsThread> internet, a, b;
};

}  // namespace tovrick::netlab
