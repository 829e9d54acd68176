#include "link/host/session/audio_writer.hpp"

#include <algorithm>

#include "base/trace.hpp"
#include "link/media/audio_bundle.hpp"
#include "link/media/le_bytes.hpp"
#include "link/secure/sealer.hpp"

namespace tovrick::link {

namespace asio = boost::asio;

namespace {

constexpr std::string_view target = "tovrick_link::host";
constexpr std::size_t kPrefix = 4;
constexpr std::uint8_t kAudioDatagram = 0;
// Room in a send buffer frees as the connection sends, with no signal for it; a writer
// that waits for it looks again this often.
constexpr std::chrono::milliseconds kRoomPoll{2};

// The session id, the audio kind byte, then the bundle sealed after that clear header.
Result<Bytes> seal_audio_datagram(proto::Sealer& sealer, std::uint64_t session_id, const Bytes& bundle) {
    if (bundle.size() > kAudioBundleMax) return fail("datagram payload too large");
    Bytes datagram(datagram_header_len);
    put_le(datagram.data(), session_id, 8);
    datagram[8] = kAudioDatagram;
    datagram.reserve(datagram_header_len + bundle.size() + sealed_overhead);
    datagram.insert(datagram.end(), bundle.begin(), bundle.end());
    if (auto sealed = sealer.seal_in_place(datagram, datagram_header_len); !sealed)
        return std::unexpected(sealed.error());
    return datagram;
}

// Whether `connection` had room for `len` bytes now or within 40 ms.
asio::awaitable<bool> await_datagram_room(PathConnection& connection, std::size_t len, Clock& clock) {
    const auto give_up = clock.now() + kDatagramRoomWait;
    for (;;) {
        if (connection.datagram_room(len)) co_return true;
        const auto now = clock.now();
        if (now >= give_up) co_return false;
        co_await clock.sleep_until(std::min(now + kRoomPoll, give_up));
    }
}

}  // namespace

asio::awaitable<Result<void>> run_audio_writer(FrameReceiver& packets, proto::Sealer& sealer, const AudioLink& link) {
    AudioHistory history;
    for (;;) {
        auto packet = co_await packets.receive();
        if (!packet) co_return Result<void>{};
        if ((*packet)->size() < kPrefix) continue;
        Bytes unframed((*packet)->begin() + kPrefix, (*packet)->end());
        packet->reset();
        const std::size_t len = unframed.size();
        auto bundle = bundle_audio_datagram(history, std::move(unframed));
        if (!bundle) {
            trace::debug(target, "dropped an audio packet too large for a datagram", {{"len", len}});
            continue;
        }
        auto datagram = seal_audio_datagram(sealer, link.session_id, *bundle);
        if (!datagram) co_return std::unexpected(datagram.error());

        std::shared_ptr<PathConnection> connection = link.paths.media().get();
        if (!connection) connection = link.paths.server();
        const std::size_t size = datagram->size();
        const bool room = co_await await_datagram_room(*connection, size, link.clock);
        if (!room) {
            trace::debug(target, "the datagram send buffer stayed full, dropped a datagram");
            continue;
        }
        auto sent = connection->send_datagram(std::make_shared<const Bytes>(std::move(*datagram)));
        if (!sent) trace::debug(target, "dropped an audio packet: " + sent.error().text());
    }
}

}  // namespace tovrick::link
