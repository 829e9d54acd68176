#include "connect_rig.hpp"

#include "proto/hex.hpp"

namespace tovrick::link::test {
namespace {

using proto::HostVerdict;
using proto::VerdictRefusal;
using proto::VerdictRefusalValue;

std::string connect_call(std::uint32_t id, const std::string& members) {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"connect","ch":5,)" + members + "}";
}

class ConnectTest : public ConnectRig {
protected:
    // Sends the call, takes its request and grants it; the host side is up to the test.
    proto::server_request::Connect connect_and_grant(const std::string& members,
                                                     const std::function<void(const proto::server_request::Connect&)>& host) {
        send(connect_call(1, members));
        auto request = next_request();
        EXPECT_TRUE(request);
        if (!request) return {};
        host(*request);
        EXPECT_TRUE(answer(request->req_id, grant()));
        return *request;
    }
    std::vector<std::string> replies_within(std::chrono::seconds limit) {
        std::vector<std::string> out;
        for (auto waited = 0s; waited <= limit && out.empty(); waited += 1s) {
            out = console_texts();
            if (out.empty()) advance(1s);
        }
        return out;
    }
};

TEST_F(ConnectTest, EachPatternReachesTheHostAndRegistersTheSession) {
    struct Case {
        const char* name;
        std::string members;
        std::uint64_t pattern;
    };
    const std::string host_key = proto::to_hex(noise_crypto::x25519_public(test::host_static));
    const Case cases[] = {
        {"XXpsk3", R"("code":"123 456 789","pairing":"246 810")", 2},
        {"XX", R"("code":"123-456-789")", 1},
        {"IK", R"("code":"123456789","hostKey":")" + host_key + R"(")", 0},
    };
    std::uint32_t sid = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        admitted.reset();
        ++session;
        auto request = connect_and_grant(c.members, [&](const auto& r) { host_admits(r); });
        EXPECT_EQ(request.code, 123456789u);
        EXPECT_EQ(request.init.at(2), c.pattern);
        const auto replies = replies_within(5s);
        ASSERT_EQ(replies.size(), 1u);
        ASSERT_TRUE(admitted && *admitted) << (admitted ? admitted->error().text() : "the host is still admitting");
        const std::string safety = (*admitted)->keys.safety;
        ++sid;
        EXPECT_EQ(replies[0], R"({"type":"reply","id":1,"ok":{"sid":)" + std::to_string(sid) +
                                  R"(,"code":"123 456 789","hostName":"desk","hostOs":"Debian","resume":[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255],"hostKey":")" +
                                  host_key + R"(","safety":")" + safety + R"("}})");
        EXPECT_EQ((*admitted)->intro.name, "Alice");
        EXPECT_EQ(engine->state()->with_sessions([&](auto& table) { return table.count(sid); }), 1u);
        EXPECT_EQ(link.pending->size(), 0u);
        // The session is the engine's now; the next case registers the same id again.
        engine->state()->with_sessions([&](auto& table) {
            table.at(sid).task->abort();
            table.clear();
        });
        settle();
    }
    EXPECT_EQ(hooks.pairing->snapshot().paired.size(), 1u);
}

TEST_F(ConnectTest, HandshakeFailuresLeaveNothingBehind) {
    const std::string other_key = std::string(64, 'a');
    struct Case {
        const char* name;
        std::string members;
        std::function<void(ConnectTest&, const proto::server_request::Connect&)> host;
        std::string problem;
        std::chrono::seconds within;
    };
    const auto admits = [](ConnectTest& t, const auto& r) { t.host_admits(r); };
    const auto verdict = [](HostVerdict v) {
        return [v](ConnectTest& t, const auto& r) { t.host_gives_verdict(r, v); };
    };
    const Case cases[] = {
        {"wrong pairing code", R"("code":"123456789","pairing":"111 111")", admits, R"({"kind":"pairingFailed"})", 5s},
        {"changed host key", R"("code":"123456789","hostKey":")" + other_key + R"(")", admits,
         R"({"kind":"hostKeyChanged"})", 5s},
        {"verdict version 2", R"("code":"123456789")", verdict(HostVerdict{2, std::nullopt}),
         R"({"kind":"peerIncompatible","peer":2,"ours":1})", 5s},
        {"verdict refusal 9", R"("code":"123456789")", verdict(HostVerdict{1, VerdictRefusal::from_wire(9)}),
         failed_json("the host refused the connection (Unknown(9))"), 5s},
        {"pairing required", R"("code":"123456789")",
         verdict(HostVerdict{1, VerdictRefusal(VerdictRefusalValue::PairingRequired)}), R"({"kind":"pairingRequired"})",
         5s},
        {"host silent after its lane", R"("code":"123456789")",
         [](ConnectTest& t, const auto&) { t.host_opens_lane(false); },
         failed_json("the end-to-end handshake timed out"), 11s},
        {"host lane ends", R"("code":"123456789")", [](ConnectTest& t, const auto&) { t.host_opens_lane(true); },
         failed_json("the session closed during the end-to-end handshake"), 5s},
        {"no host lane", R"("code":"123456789")", [](ConnectTest&, const auto&) {},
         failed_json("the peer didn't open its lane"), 11s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = clock->now();
        connect_and_grant(c.members, [&](const auto& r) { c.host(*this, r); });
        const auto replies = replies_within(c.within);
        ASSERT_EQ(replies.size(), 1u) << (responded ? (*responded ? "host ok" : responded->error().text()) : "host running");
        EXPECT_EQ(replies[0], reply_err(1, c.problem));
        EXPECT_LE(clock->now() - started, c.within);
        if (c.within > 10s) {
            EXPECT_GE(clock->now() - started, 10s) << "a ten-second wait ended early";
        }
        expect_nothing_remains();
        advance(11s, 1s);  // the host side's own waits end before the next case
        admitted.reset();
        responded.reset();
        ++session;
    }
}

TEST_F(ConnectTest, FailuresBeforeTheHostIsReachedLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::string members;
        std::string problem;
    };
    const Case cases[] = {
        {"leading zero", R"("code":"012345678")", R"({"kind":"invalidCode"})"},
        {"eight digits", R"("code":"12345678")", R"({"kind":"invalidCode"})"},
        {"a letter", R"("code":"123a56789")", R"({"kind":"invalidCode"})"},
        {"short pairing code", R"("code":"123456789","pairing":"12345")", R"({"kind":"pairingFailed"})"},
        {"blank saved key", R"("code":"123456789","hostKey":"   ")", failed_json("invalid saved host key")},
        {"two modes", R"("code":"123456789","terminal":true,"viewOnly":true)", failed_json("conflicting session modes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        send(connect_call(1, c.members));
        EXPECT_EQ(console_texts(), std::vector<std::string>{reply_err(1, c.problem)});
        EXPECT_FALSE(next_request());
        expect_nothing_remains();
    }

    auto installed = engine->state()->take_server_link();
    send(connect_call(2, R"("code":"123456")"));
    EXPECT_EQ(console_texts(), std::vector<std::string>{reply_err(2, R"({"kind":"notConnected"})")});
    expect_nothing_remains();
    engine->state()->install_server_link(*installed);

    // A blank pairing code is no pairing: the plain first pattern goes to the server.
    send(connect_call(3, R"("code":"123 456","pairing":"   ")"));
    auto request = next_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, 123456u);
    EXPECT_EQ(request->init.at(2), 1u);
    EXPECT_TRUE(answer(request->req_id, std::unexpected(Problem::of(ProblemKind::HostOffline))));
    EXPECT_EQ(console_texts(), std::vector<std::string>{reply_err(3, R"({"kind":"hostOffline"})")});
    expect_nothing_remains();

    link.requests->close_receiving();
    send(connect_call(4, R"("code":"123456789")"));
    EXPECT_EQ(console_texts(),
              std::vector<std::string>{reply_err(
                  4, R"({"kind":"serverLost","detail":"the connection closed while waiting for the answer"})")});
    expect_nothing_remains();
}

TEST_F(ConnectTest, TheServersAnswerWaitsTenSecondsAndEndsAtOnceWithTheConnection) {
    send(connect_call(1, R"("code":"123456789")"));
    auto first = next_request();
    ASSERT_TRUE(first);
    advance(9900ms);
    EXPECT_TRUE(console_texts().empty());
    advance(100ms);
    EXPECT_EQ(console_texts(), std::vector<std::string>{reply_err(1, R"({"kind":"serverTimeout"})")});
    EXPECT_FALSE(answer(first->req_id, grant())) << "a late answer found the attempt still waiting";
    expect_nothing_remains();

    send(connect_call(2, R"("code":"123456789")"));
    ASSERT_TRUE(next_request());
    link.pending->drop_all();
    settle();
    EXPECT_EQ(console_texts(),
              std::vector<std::string>{reply_err(
                  2, R"({"kind":"serverLost","detail":"the connection closed while waiting for the answer"})")});
    expect_nothing_remains();
}

TEST_F(ConnectTest, AtMostSixtyFourAttemptsWaitForTheServer) {
    std::vector<std::uint32_t> waiting;
    for (std::uint32_t id = 1; id <= 64; ++id) {
        send(connect_call(id, R"("code":"123456789")"));
        auto request = next_request();
        ASSERT_TRUE(request);
        waiting.push_back(request->req_id);
    }
    EXPECT_TRUE(console_texts().empty());
    send(connect_call(65, R"("code":"123456789")"));
    EXPECT_EQ(console_texts(), std::vector<std::string>{reply_err(65, failed_json("too many pending connections"))});
    EXPECT_EQ(link.pending->size(), 64u);

    EXPECT_TRUE(answer(waiting.front(), std::unexpected(Problem::of(ProblemKind::HostBusy))));
    EXPECT_EQ(console_texts(), std::vector<std::string>{reply_err(1, R"({"kind":"hostBusy"})")});
    send(connect_call(66, R"("code":"123456789")"));
    EXPECT_TRUE(next_request()) << "a place came free";
    EXPECT_EQ(link.pending->size(), 64u);
}

}  // namespace
}  // namespace tovrick::link::test
