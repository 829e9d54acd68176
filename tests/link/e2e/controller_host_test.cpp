// A console's connect reaches the host engine through the relay by the host's control
// code: the first connect pairs with the pairing code, the second one uses the host key
// the first reply gave, and both sessions get the host's greeting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "base/trace_capture.hpp"
#include "controller_host_rig.hpp"
#include "proto/codes.hpp"
#include "proto/hex.hpp"

namespace tovrick::link::e2e {
namespace {

using nlohmann::ordered_json;

// Values come back in the order the capture lists its events. An event without the field adds
// nothing, so a missing field shows up as a shorter list in the comparisons below.
std::vector<std::string> fields_of(const trace::Capture& capture, std::string_view message, std::string_view field) {
    std::vector<std::string> out;
    for (const auto& event : capture.with_message(message))
        if (const auto* value = event.field(field)) out.push_back(*value);
    return out;
}

class ControllerToHostEngine : public ::testing::TestWithParam<Transport> {};

// Declaration order matters: the rigs' destructors still run the world's loop to let their tasks
// end, so `world` must be declared before both and outlive them.
TEST_P(ControllerToHostEngine, TheFirstConnectPairsAndTheSecondUsesTheSavedHostKey) {
    trace::Capture capture(trace::Level::debug);
    RelayWorld world(GetParam());
    HostEngineRig host(world);
    ConsoleEngineRig console(world);
    const std::string host_key = proto::to_hex(noise_crypto::x25519_public(test::host_static));
    std::vector<ordered_json> replies;
    std::vector<Greeting> greetings;

    world.run([&]() -> awaitable<void> {
        const bool ready = co_await wait_until([&] { return host.code && console.connected(); }, kNoHang);
        require(ready, "the engines did not reach the relay");
        const std::string code = proto::format_code(*host.code);

        // The host holds the code as "246810", so this connect also covers a code typed with a
        // space. Waiting for the reply and the greeting here keeps index 0 of both vectors for the
        // pairing session.
        console.send(R"({"id":1,"cmd":"connect","ch":3,"code":")" + code + R"(","pairing":"246 810"})");
        replies.push_back(ordered_json::parse(co_await console.next_reply()));
        greetings.push_back(co_await console.greeting_of(1));

        // No pairing code this time: the host admits the controller only because the first connect
        // stored its key, so the two connects can't be swapped or overlapped.
        console.send(R"({"id":2,"cmd":"connect","ch":4,"code":")" + code + R"(","hostKey":")" + host_key + R"("})");
        replies.push_back(ordered_json::parse(co_await console.next_reply()));
        greetings.push_back(co_await console.greeting_of(2));
    });

    ASSERT_EQ(replies.size(), 2u);
    const std::regex safety(R"(\d{3}-\d{3})");
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& reply = replies[i];
        ASSERT_TRUE(reply.contains("ok")) << reply.dump();
        const auto& ok = reply["ok"];
        std::vector<std::string> keys;
        for (const auto& [key, value] : ok.items()) keys.push_back(key);
        // `ordered_json` keeps the keys as they were written, so this pins their order in the
        // reply as well as their names.
        EXPECT_EQ(keys, (std::vector<std::string>{"sid", "code", "hostName", "hostOs", "resume", "hostKey", "safety"}));
        EXPECT_EQ(reply["id"], i + 1);
        EXPECT_EQ(ok["sid"], i + 1);
        EXPECT_EQ(ok["code"], proto::format_code(*host.code));
        EXPECT_EQ(ok["hostName"], "desk");
        EXPECT_EQ(ok["hostOs"], "Linux");
        // `size()` of a JSON string is 1, so 16 here means an array with sixteen elements.
        EXPECT_EQ(ok["resume"].size(), 16u);
        EXPECT_EQ(ok["hostKey"], host_key);
        EXPECT_TRUE(std::regex_match(ok["safety"].get<std::string>(), safety)) << ok["safety"];
        // Stops the test before the dereference below; `hello` stays empty when the first message
        // was something else.
        ASSERT_TRUE(greetings[i].hello);
        EXPECT_EQ(greetings[i].hello->hostname, "desk");
    }
    // The same safety code on both ends, and the pattern each connect chose.
    EXPECT_EQ(fields_of(capture, "end-to-end session established", "safety"),
              (std::vector<std::string>{replies[0]["ok"]["safety"], replies[1]["ok"]["safety"]}));
    // Exactly two entries are expected, one per session in connect order.
    EXPECT_EQ(fields_of(capture, "end-to-end session established", "admission"),
              (std::vector<std::string>{"Paired", "Known"}));
    EXPECT_EQ(fields_of(capture, "end-to-end handshake done", "pattern"), (std::vector<std::string>{"2", "0"}));
    // The host started with no paired controllers; the second connect comes from the same
    // controller key and must not add another entry.
    EXPECT_EQ(host.hooks.pairing->snapshot().paired.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transports, ControllerToHostEngine, ::testing::Values(Transport::Quic, Transport::WebSocket),
                         [](const auto& info) { return info.param == Transport::Quic ? "quic" : "wss"; });

}  // namespace
}  // namespace tovrick::link::e2e
