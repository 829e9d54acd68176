#include "console/controller_engine_maker.hpp"

#include <boost/asio/strand.hpp>

#include "config/server_link_settings.hpp"
#include "link/controller/server_task.hpp"

namespace tovrick::console {

namespace {

link::ControllerIdentity controller_identity(const ConsoleEngineInputs& in, const link::ServerConfig& relay) {
    link::ControllerIdentity identity{link::Key32{}, relay.computer_name, relay.os_description};
    // The key pair is the private key, then the public key.
    if (in.identity && in.identity->size() >= 32)
        identity.static_key = link::Key32(std::span<const std::uint8_t, 32>(in.identity->data(), 32));
    return identity;
}

}  // namespace

ConsoleEngineMaker controller_engine_maker(boost::asio::any_io_executor executor) {
    return [executor](ConsoleEngineInputs in) -> link::ConsoleEngineFactory {
        return [executor, in = std::move(in)](link::ConsoleSink, link::ConsoleCallbacks callbacks) {
            link::EngineOptions options;
            options.relay = config::server_link_config(*in.relay);
            options.identity = controller_identity(in, *options.relay);
            if (auto make = in.new_local_clipboard) {
                options.tasks.new_local_clipboard = [make]() -> std::shared_ptr<link::LocalClipboard> { return make(); };
            }
            const boost::asio::any_io_executor strand = boost::asio::make_strand(executor);
            return std::shared_ptr<link::ConsoleEngine>(
                link::start_controller_engine(strand, std::move(options), std::move(callbacks)));
        };
    };
}

}  // namespace tovrick::console
