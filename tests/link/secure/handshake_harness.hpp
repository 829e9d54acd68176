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

using namespace proto;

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
    std::string intro;  // the name of the introduction the verdict was asked about

    std::optional<std::string> pairing_code() override { return code; }
    void pairing_attempt_started() override { ++started; }
    void pairing_attempt_failed() override { ++failed; }
    bool complete_pairing(const PublicKey&, std::string_view) override {
        if (revoke_on_complete) {
            ++revoked;
            return false;
        }
        ++completed;
        return true;
    }
    HostVerdict verdict(const ControllerIntro& introduced, const PublicKey&, bool paired) override {
        intro = introduced.name;
        if (fixed_verdict) return *fixed_verdict;
        if (pairing_required && !paired) return HostVerdict{1, VerdictRefusal(VerdictRefusalValue::PairingRequired)};
        return HostVerdict{1, std::nullopt};
    }
};

struct Sockets {
    asio::io_context io;
    Socket controller{io};
    Socket host{io};
    SteadyClock clock;
    SocketStream controller_stream{controller, controller, clock};
    SocketStream host_stream{host, host, clock};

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

// An encoded introduction of a controller called `name`.
inline std::vector<std::uint8_t> intro_bytes(std::string name, SessionMode mode = SessionMode::Desktop) {
    ControllerIntro intro;
    intro.name = std::move(name);
    intro.mode = mode;
    intro.os = "Linux";
    intro.settings = QualitySettings{.fps = 30, .bitrate_kbps = 4000, .codec = Codec(CodecValue::H264)};
    intro.view = {StreamView{}};
    return encode_controller_intro(intro);
}

// An introduction whose mode is the integer 1, which no reader accepts.
inline std::vector<std::uint8_t> bad_intro_bytes() {
    auto bytes = intro_bytes("Alice", SessionMode::ViewOnly);
    bytes.back() = 0x01;
    return bytes;
}

inline const Key32 host_static = key_filled(0x22);
inline const Key32 controller_static = key_filled(0x11);

}  // namespace tovrick::link::test
