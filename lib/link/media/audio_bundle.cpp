/*
 * Packs an audio packet together with up to two earlier ones into one datagram, and unpacks such
 * datagrams while skipping packets already accepted. The sender walks its history newest first to
 * fill the size budget but writes the records oldest first. The receiver takes them front to back
 * and keeps just those newer than the last one accepted, so an older record placed behind a newer
 * one would be lost.
 */
#include "link/media/audio_bundle.hpp"

#include <vector>

#include "base/trace.hpp"
#include "link/media/le_bytes.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view kTarget = "tovrick_link::audio";
constexpr std::size_t kHistoryKeep = 2;

// Also true for a packet without a plausible audio header; that test comes first, so packet[1] is
// read only when it exists.
bool starts_stream(std::span<const std::uint8_t> packet) {
    return !is_media_packet(packet, kMediaAudio) || (packet[1] & kAudioStreamStart) != 0;
}

void put_record(Bytes& out, std::span<const std::uint8_t> packet) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    put_le(out.data() + at, packet.size(), 4);
    out.insert(out.end(), packet.begin(), packet.end());
}

// The records of a well-formed payload, or nothing.
std::optional<std::vector<std::span<const std::uint8_t>>> split_records(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return std::nullopt;
    std::vector<std::span<const std::uint8_t>> records;
    std::size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 4) return std::nullopt;
        const std::uint64_t len = get_le(payload.data() + at, 4);
        at += 4;
        // at is within the payload here, so the subtraction cannot wrap, and comparing len with
        // what is left avoids computing an end past the payload.
        if (len > kAudioPacketMax || len > payload.size() - at) return std::nullopt;
        records.push_back(payload.subspan(at, len));
        at += len;
    }
    return records;
}

bool is_newer(const AudioReceiveState& state, std::span<const std::uint8_t> packet) {
    if (!state.any) return true;
    const std::uint64_t capture = media_capture_us(packet);
    if (capture != state.last_capture_us) return capture > state.last_capture_us;
    const std::uint32_t seq = media_seq(packet);
    // The signed difference orders seqs across the wrap: from 0xFFFFFFFF to 0 it is 1, so 0 is
    // newer. The second test refuses a seq half the space or more past first_seq, where the order
    // would turn round and let old packets in again.
    return static_cast<std::int32_t>(seq - state.last_seq) > 0 && seq - state.first_seq < 0x8000'0000u;
}

void accept(AudioReceiveState& state, std::span<const std::uint8_t> packet) {
    const std::uint64_t capture = media_capture_us(packet);
    const std::uint32_t seq = media_seq(packet);
    if (!state.any || capture != state.last_capture_us) state.first_seq = seq;
    state.any = true;
    state.last_capture_us = capture;
    state.last_seq = seq;
}

}  // namespace

std::optional<Bytes> bundle_audio_datagram(AudioHistory& history, Bytes packet) {
    // The history goes even if the size check then refuses the packet, so nothing from before a
    // stream start is repeated after it.
    if (starts_stream(packet)) history.packets.clear();
    if (packet.size() > kAudioPacketMax) return std::nullopt;

    // The packet's own 4-byte length is left out of the budget, which is why a bundle can reach
    // 967 bytes. With 400-byte packets the budget is 563: one old packet costs 404 and leaves 159,
    // so a second does not fit.
    std::size_t budget = kAudioPacketMax - packet.size();
    std::size_t taken = 0;
    std::size_t total = packet.size() + 4;
    for (const Bytes& old : history.packets) {
        // Stopping at the first misfit, rather than trying a smaller older packet, keeps the
        // repeated packets a run without gaps.
        if (budget < old.size() + 4) break;
        budget -= old.size() + 4;
        total += old.size() + 4;
        ++taken;
    }

    Bytes bundle;
    bundle.reserve(total);
    for (std::size_t i = taken; i-- > 0;) put_record(bundle, history.packets[i]);
    put_record(bundle, packet);

    history.packets.push_front(std::move(packet));
    if (history.packets.size() > kHistoryKeep) history.packets.resize(kHistoryKeep);
    return bundle;
}

std::size_t parse_audio_bundle(AudioReceiveState& state, std::span<const std::uint8_t> payload,
                               std::deque<Bytes>& out) {
    const auto records = split_records(payload);
    if (!records) {
        trace::debug(kTarget, "dropped a malformed audio datagram", {{"len", payload.size()}});
        return 0;
    }
    std::size_t recovered = 0;
    for (std::size_t i = 0; i < records->size(); ++i) {
        const auto record = (*records)[i];
        // The header check must come first: it ensures the 24 bytes from which is_newer and accept
        // read seq and capture time.
        if (!is_media_packet(record, kMediaAudio) || !is_newer(state, record)) continue;
        accept(state, record);
        Bytes copy;
        copy.reserve(record.size() + kSealRoom);
        copy.assign(record.begin(), record.end());
        out.push_back(std::move(copy));
        if (i + 1 < records->size()) ++recovered;
    }
    return recovered;
}

}  // namespace tovrick::link
