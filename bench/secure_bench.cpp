// Sealing and opening against bare ChaCha20-Poly1305 on the same buffers (the ratio is
// the cost of our framing and replay check), and whole handshakes per pattern.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "link/secure/asio_handshake_stream.hpp"
#include "link/secure/controller_handshake.hpp"
#include "link/secure/host_handshake.hpp"
#include "link/secure/noise_crypto.hpp"
#include "link/secure/opener.hpp"
#include "link/secure/sealer.hpp"

namespace {

using namespace tovrick::link;
namespace asio = boost::asio;

Key32 filled(std::uint8_t fill) {
    Key32 key;
    key.bytes.fill(fill);
    return key;
}

void BM_SealOpen(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Sealer sealer(filled(1));
    Opener opener(filled(1), ReplayMode::Window);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(size + sealed_overhead);
    for (auto _ : state) {
        buffer.assign(size, 0x5a);
        if (!seal_in_place(sealer, buffer, 0)) state.SkipWithError("seal failed");
        auto opened = open_sealed(opener, buffer);
        if (!opened) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(opened->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_BareChaCha20Poly1305(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Key32 key = filled(1);
    std::vector<std::uint8_t> buffer;
    buffer.reserve(size + sealed_overhead);
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 16> tag{};
    std::uint64_t counter = 0;
    for (auto _ : state) {
        buffer.assign(size, 0x5a);
        std::memcpy(nonce.data() + 4, &counter, 8);
        ++counter;
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(buffer.data(), tag.data(), nullptr, buffer.data(), size,
                                                           nullptr, 0, nullptr, nonce.data(), key.data());
        if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(buffer.data(), nullptr, buffer.data(), size, tag.data(),
                                                               nullptr, 0, nonce.data(), key.data()) != 0)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

class AcceptAll final : public HostAdmission {
public:
    std::optional<std::string> pairing_code() override { return "123456"; }
    void pairing_attempt_started() override {}
    void pairing_attempt_failed() override {}
    bool complete_pairing(const PublicKey&, std::string_view) override { return true; }
    tovrick::proto::HostVerdict verdict(const tovrick::proto::ControllerIntro&, const PublicKey&, bool) override {
        return {};
    }
};

// One whole handshake of `pattern` between both ends over a socket pair.
void BM_Handshake(benchmark::State& state) {
    const auto pattern = state.range(0);
    const Key32 host_key = filled(0x22);
    AcceptAll admission;
    const auto intro = tovrick::proto::encode_controller_intro(
        {.name = "bench", .os = "Linux", .settings = {}, .audio = false, .view = {{}}});
    for (auto _ : state) {
        ControllerHandshakeInputs inputs{.static_key = filled(0x11), .intro = intro};
        if (pattern == 0) inputs.known_host_key = noise_crypto::x25519_public(host_key);
        if (pattern == 2) inputs.pairing = ControllerPairing{"123456", 7};
        auto pending = initiate_handshake(std::move(inputs));
        asio::io_context io;
        asio::local::stream_protocol::socket a(io), b(io);
        asio::local::connect_pair(a, b);
        tovrick::link::SteadyClock clock;
        AsioHandshakeStream controller(a, a, clock), host(b, b, clock);
        bool ok = false;
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            HostHandshakeInputs inputs{host_key, 7, admission};
            auto keys = co_await respond_handshake(pending->init(), host, inputs);
            ok = keys.has_value();
        }, asio::detached);
        asio::co_spawn(io, [&]() -> asio::awaitable<void> { co_await pending->complete(controller); }, asio::detached);
        io.run();
        if (!ok) state.SkipWithError("handshake failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_SealOpen)->Arg(100)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(BM_BareChaCha20Poly1305)->Arg(100)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(BM_Handshake)->ArgName("pattern")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
