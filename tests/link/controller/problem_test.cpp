#include "link/controller/problem.hpp"

#include <gtest/gtest.h>

namespace tovrick::link {
namespace {

using K = ProblemKind;

template <class T>
std::string json_of(const T& value) {
    std::string out;
    JsonWriter w(out);
    value.write_json(w);
    return out;
}

TEST(Problem, EveryKindHasItsNameSentenceAndRetryFlag) {
    struct Case {
        Problem problem;
        const char* json;
        const char* text;
        bool retry;
    };
    const Case cases[] = {
        {Problem::server_unreachable("x"), R"({"kind":"serverUnreachable","detail":"x"})",
         "can't connect to the server: x", true},
        {Problem::of(K::CertMismatch), R"({"kind":"certMismatch"})",
         "the server certificate doesn't match the pinned fingerprint", true},
        {Problem::incompatible(3, 2), R"({"kind":"incompatible","server":3,"client":2})",
         "protocol version mismatch (server 3, client 2)", true},
        {Problem::server_lost("x"), R"({"kind":"serverLost","detail":"x"})", "lost connection to the server: x", true},
        {Problem::of(K::NotConnected), R"({"kind":"notConnected"})", "not connected to the server yet", true},
        {Problem::of(K::InvalidCode), R"({"kind":"invalidCode"})", "the control code must be 9 digits", true},
        {Problem::of(K::CodeNotFound), R"({"kind":"codeNotFound"})", "control code not found, or the host is offline",
         true},
        {Problem::of(K::RateLimited), R"({"kind":"rateLimited"})", "too many attempts", false},
        {Problem::of(K::HostBusy), R"({"kind":"hostBusy"})", "the host has reached its session limit", true},
        {Problem::of(K::ServerTimeout), R"({"kind":"serverTimeout"})", "the server didn't answer in time", true},
        {Problem::of(K::HostOffline), R"({"kind":"hostOffline"})", "the host is offline, waiting for it to come back",
         true},
        {Problem::of(K::HostKeyChanged), R"({"kind":"hostKeyChanged"})",
         "the host's identity changed (it was reinstalled, or someone is impersonating it)", false},
        {Problem::of(K::PairingRequired), R"({"kind":"pairingRequired"})", "the host requires a pairing code", false},
        {Problem::of(K::PairingFailed), R"({"kind":"pairingFailed"})", "wrong pairing code", false},
        {Problem::of(K::PairingUnavailable), R"({"kind":"pairingUnavailable"})",
         "the host doesn't accept pairing right now (too many wrong codes)", false},
        {Problem::peer_incompatible(65535, 1), R"({"kind":"peerIncompatible","peer":65535,"ours":1})",
         "incompatible end-to-end protocol (host 65535, this computer 1)", false},
        {Problem::of(K::TerminalUnavailable), R"({"kind":"terminalUnavailable"})",
         "the host doesn't offer a remote terminal (unsupported or turned off)", false},
        {Problem::of(K::ApplicationUnavailable), R"({"kind":"applicationUnavailable"})",
         "the host doesn't support remote applications", false},
        {Problem::of(K::HostEnded), R"({"kind":"hostEnded"})", "the host ended the session", true},
        {Problem::of(K::HostUnresponsive), R"({"kind":"hostUnresponsive"})", "the host stopped responding", true},
        {Problem::of(K::Kicked), R"({"kind":"kicked"})", "the user at the host disconnected all controllers", false},
        {Problem::of(K::CodeChanged), R"({"kind":"codeChanged"})", "the user at the host changed the control code",
         false},
        {Problem::of(K::SessionEnded), R"({"kind":"sessionEnded"})", "session ended", true},
        {Problem::of(K::NoSession), R"({"kind":"noSession"})", "no such session", true},
        {Problem::of(K::NoClipboardText), R"({"kind":"noClipboardText"})", "no text on the local clipboard", true},
        {Problem::failed(""), R"({"kind":"failed","detail":""})", "", true},
    };
    static_assert(std::size(cases) == kProblemKinds);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(static_cast<std::size_t>(c.problem.kind), i);
        EXPECT_EQ(json_of(c.problem), c.json);
        EXPECT_EQ(c.problem.text(), c.text) << c.json;
        EXPECT_EQ(c.problem.retry(), c.retry) << c.json;
    }
}

TEST(Problem, DetailIsEscapedInJsonAndVerbatimInTheSentence) {
    const std::string detail = "say \"hi\" \\ \x01 \xc3\xa9";
    const auto p = Problem::server_lost(detail);
    EXPECT_EQ(json_of(p), R"({"kind":"serverLost","detail":"say \"hi\" \\ \u0001 )" "\xc3\xa9\"}");
    EXPECT_EQ(p.text(), "lost connection to the server: " + detail);
}

TEST(Problem, GenericErrorsBecomeFailedWithTheirWholeChain) {
    const Error e = Error::wrap("can't open the lanes", Error{"connection reset"});
    EXPECT_EQ(to_controller_error(e), Problem::failed("can't open the lanes: connection reset"));
}

TEST(Problem, EqualityComparesKindAndOnlyTheMembersTheKindCarries) {
    EXPECT_EQ(Problem::failed("a"), Problem::failed("a"));
    EXPECT_NE(Problem::failed("a"), Problem::failed("b"));
    EXPECT_NE(Problem::failed("a"), Problem::server_lost("a"));
    EXPECT_NE(Problem::incompatible(3, 2), Problem::incompatible(3, 1));
    EXPECT_EQ((Problem{K::NoSession, "stray", 1, 2}), Problem::of(K::NoSession));
}

TEST(ServerState, WritesEachPhaseAndComparesReasons) {
    EXPECT_EQ(json_of(ServerState::connecting()), R"({"state":"connecting"})");
    EXPECT_EQ(json_of(ServerState::connected()), R"({"state":"connected"})");
    EXPECT_EQ(json_of(ServerState::disconnected(Problem::server_lost("the server closed the control stream"))),
              R"({"state":"disconnected","reason":{"kind":"serverLost","detail":"the server closed the control stream"}})");

    EXPECT_EQ(ServerState::connecting(), ServerState::connecting());
    EXPECT_NE(ServerState::connecting(), ServerState::connected());
    EXPECT_EQ(ServerState::disconnected(Problem::server_lost("x")), ServerState::disconnected(Problem::server_lost("x")));
    EXPECT_NE(ServerState::disconnected(Problem::server_lost("x")), ServerState::disconnected(Problem::server_lost("y")));
    EXPECT_NE(ServerState::disconnected(Problem::of(K::CertMismatch)),
              ServerState::disconnected(Problem::server_unreachable("")));
}

}  // namespace
}  // namespace tovrick::link
