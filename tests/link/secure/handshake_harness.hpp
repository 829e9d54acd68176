#pragma once

// Both ends of the end-to-end handshake over a real socket pair in one io_context.

#include <optional>
#include <set>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "link/secure/asio_handshake_stream.hpp"
#include "link/secure/controller_handshake.hpp"
#include "link/secure/host_handshake.hpp"
#include "link/secure/noise_crypto.hpp"

namespace tovrick::link::test {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using SocketStream = AsioHandshakeStream<Socket, Socket>;

inline Key32 key_filled(std::uint8_t fill) {
    Key32 key;
    key.bytes.fill(fill);
    return key;
}

// The host's pairing state and admission, with counters for what the handshake did.
class FakeAdmission final : public HostAdmission {
public:
    std::optional<std::string> code;
    bool revoke_on_complete = false;
    bool pairing_required = false;
    std::optional<HostVerdict> fixed_verdict;
    int started = 0, failed = 0, completed = 0, revoked = 0;
    std::string intro;

    std::optional<std::string> pairing_code() override { return code; }
    void pairing_attempt_started() override { ++started; }
    void pairing_attempt_failed() override { ++failed; }
    bool complete_pairing(const PublicKey&) override {
        if (revoke_on_complete) {
            ++revoked;
            return false;
        }
        ++completed;
        return true;
    }
    Result<void> take_intro(std::span<const std::uint8_t> payload) override {
        if (payload.empty() || payload[0] == 0xff) return fail("bad introduction");
        intro.assign(payload.begin(), payload.end());
        return {};
    }
    std::string controller_name() const override { return intro; }
    HostVerdict verdict(const PublicKey&, bool paired) override {
        if (fixed_verdict) return *fixed_verdict;
        if (pairing_required && !paired) return HostVerdict{1, VerdictRefusal(VerdictRefusalKind::PairingRequired)};
        return HostVerdict{1, std::nullopt};
    }
};

struct Sockets {
    asio::io_context io;
    Socket controller{io};
    Socket host{io};
    SocketStream controller_stream{controller, controller};
    SocketStream host_stream{host, host};

    Sockets() { asio::local::connect_pair(controller, host); }

    // Runs `body` as a coroutine, then closes `socket` so the peer sees the end.
    template <class Body>
    void spawn(Socket& socket, Body body) {
        asio::co_spawn(
            io,
            [&socket, body = std::move(body)]() mutable -> asio::awaitable<void> {
                co_await body();
                boost::system::error_code ignored;
                socket.shutdown(Socket::shutdown_send, ignored);
            },
            asio::detached);
    }
};

inline std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline const Key32 host_static = key_filled(0x22);
inline const Key32 controller_static = key_filled(0x11);

}  // namespace tovrick::link::test
