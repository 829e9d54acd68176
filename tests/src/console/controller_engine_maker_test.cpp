#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "console/controller_engine_maker.hpp"
#include "link/console/console_senders.hpp"
#include "link/trust/tls_trust.hpp"
#include "relay/relay_server.hpp"

namespace tovrick::console {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A console connection's engine reaches the relay of its settings and says so.
TEST(ControllerEngineMaker, TheEngineConnectsToTheRelayOfItsSettingsAndReports) {
    asio::io_context io;
    auto identity = link::make_self_signed_identity("tovrick");
    ASSERT_TRUE(identity);
    auto relay = relay::RelayServer::start(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}, *identity);
    ASSERT_TRUE(relay) << relay.error().text();
    auto settings = std::make_shared<config::RelaySettings>();
    settings->server = "wss://127.0.0.1:" + std::to_string((*relay)->wss_endpoint().port()) + "/";
    settings->computer_name = "desk";
    settings->os_description = "Linux";
    settings->trust = config::FixedFingerprint{*link::pem_fingerprint(identity->certificate)};

    auto queue = std::make_shared<link::ConsoleQueue>(io.get_executor());
    link::ConsoleSink sink{queue};
    auto factory = controller_engine_maker(io.get_executor())(
        ConsoleEngineInputs{settings, std::make_shared<const SecretBytes>(std::vector<std::uint8_t>(64, 7)), {}});
    auto engine = factory(sink, link::ConsoleCallbacks{std::make_shared<link::ServerStateNotifier>(sink), {}});

    std::vector<std::string> texts;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (texts.empty() && std::chrono::steady_clock::now() < until) {
        io.run_for(10ms);
        while (auto frame = queue->try_take()) {
            if (const auto* text = std::get_if<std::string>(&frame->payload)) texts.push_back(*text);
            queue->release(frame->cost);
        }
    }
    EXPECT_EQ(texts, std::vector<std::string>{R"({"type":"server","state":{"state":"connected"}})"});
    engine.reset();
    (*relay)->stop();
    io.run_for(300ms);
}

}  // namespace
}  // namespace tovrick::console
