/*
 * Takes audio packets through both ends of bundling. The sender puts each new packet into a
 * datagram behind the recent ones that still fit, and the receiver takes only what it doesn't have
 * yet, which makes up for lost datagrams. AudioHistory carries the sender's side from call to call
 * and AudioReceiveState the receiver's, so the order of calls within a test matters. Hand-made
 * bundles and stored files cover input that the sender wouldn't produce.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/trace_capture.hpp"
#include "link/media/audio_bundle.hpp"
#include "link/media/le_bytes.hpp"

namespace tovrick::link {
namespace {

// The header alone takes 24 bytes, so a smaller size would cut it off. The rest is filled with the
// low byte of seq.
Bytes audio_packet(std::size_t size, std::uint32_t seq, std::uint64_t capture_us, bool start = false) {
    MediaHeader h;
    h.kind = kMediaAudio;
    h.flags = start ? kAudioStreamStart : 0;
    h.seq = seq;
    h.capture_us = capture_us;
    Bytes p = h.encode();
    p.resize(size, static_cast<std::uint8_t>(seq));
    return p;
}

// The seq of each record of a bundle, oldest first.
std::vector<std::uint32_t> record_seqs(const Bytes& bundle) {
    std::vector<std::uint32_t> seqs;
    for (std::size_t at = 0; at < bundle.size();) {
        // A record is a 4-byte little-endian length and then the packet. The walk trusts these
        // lengths, so it suits only bundles that the sender built.
        const auto len = static_cast<std::size_t>(get_le(bundle.data() + at, 4));
        seqs.push_back(media_seq(std::span(bundle).subspan(at + 4, len)));
        at += 4 + len;
    }
    return seqs;
}

TEST(AudioBundle, RepeatsAsManyRecentPacketsAsFit) {
    struct Case {
        std::size_t size;
        std::size_t third_len;
        std::vector<std::uint32_t> third_seqs;
    };
    // A datagram holds at most 967 bytes. Three records of 4 + 300 make 912 and fit; three of 4 +
    // 400 would make 1212, so the oldest is left out and 808 remain.
    for (const Case& c : {Case{300, 912, {1, 2, 3}}, Case{400, 808, {2, 3}}}) {
        AudioHistory history;
        ASSERT_TRUE(bundle_audio_datagram(history, audio_packet(c.size, 1, 100)));
        ASSERT_TRUE(bundle_audio_datagram(history, audio_packet(c.size, 2, 200)));
        const auto third = bundle_audio_datagram(history, audio_packet(c.size, 3, 300));
        ASSERT_TRUE(third);
        EXPECT_EQ(third->size(), c.third_len);
        // The capacity equals the size, so the buffer was allocated once at its exact length.
        EXPECT_EQ(third->capacity(), c.third_len);
        EXPECT_EQ(record_seqs(*third), c.third_seqs);
        EXPECT_EQ(history.packets.size(), 2u);
    }
}

TEST(AudioBundle, PacketAtTheLimitGoesAloneAndOneByteMoreIsNotSent) {
    AudioHistory history;
    ASSERT_TRUE(bundle_audio_datagram(history, audio_packet(100, 1, 100)));
    // 4 + 963 = 967 fills the datagram exactly, which leaves no room for packet 1. One byte more
    // can't be sent even alone.
    const auto full = bundle_audio_datagram(history, audio_packet(963, 2, 200));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), kAudioBundleMax);
    EXPECT_EQ(record_seqs(*full), (std::vector<std::uint32_t>{2}));

    EXPECT_FALSE(bundle_audio_datagram(history, audio_packet(964, 3, 300)));
    const auto next = bundle_audio_datagram(history, audio_packet(100, 4, 400));
    EXPECT_EQ(record_seqs(*next), (std::vector<std::uint32_t>{4}));  // 963 bytes do not fit beside it; 964 never joined
    ASSERT_EQ(history.packets.size(), 2u);
    // The newest packet is at the front, so index 1 holds the one before it. That is 2, since the
    // refused packet 3 was never stored.
    EXPECT_EQ(media_seq(history.packets[1]), 2u);
}

TEST(AudioBundle, StartOfAStreamForgetsTheHistory) {
    AudioHistory history;
    (void)bundle_audio_datagram(history, audio_packet(100, 1, 100));
    (void)bundle_audio_datagram(history, audio_packet(100, 2, 200));
    // All three records would fit, at 3 * 104 = 312 bytes, so only the start flag explains why the
    // older two are absent.
    const auto restart = bundle_audio_datagram(history, audio_packet(100, 1, 900, true));
    EXPECT_EQ(record_seqs(*restart), (std::vector<std::uint32_t>{1}));
}

TEST(AudioBundle, ReceiverSkipsRepeatsAndCountsRecoveredPackets) {
    AudioHistory history;
    std::vector<Bytes> datagrams;
    // Three records of 204 bytes fit, so datagram 3 carries packets 1, 2, 3 and datagram 4 carries
    // 2, 3, 4.
    for (std::uint32_t seq = 1; seq <= 4; ++seq) datagrams.push_back(*bundle_audio_datagram(history, audio_packet(200, seq, seq * 20000)));

    AudioReceiveState state;
    std::deque<Bytes> out;
    EXPECT_EQ(parse_audio_bundle(state, datagrams[0], out), 0u);
    EXPECT_EQ(out.size(), 1u);
    // The datagram of packet 2 is lost: packet 3's datagram brings it back.
    EXPECT_EQ(parse_audio_bundle(state, datagrams[2], out), 1u);
    // Packet 1 came along again and was skipped. Packet 3 is new but is the datagram's own last
    // record, so only packet 2 counts as recovered.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(media_seq(out[1]), 2u);
    EXPECT_EQ(media_seq(out[2]), 3u);
    // Each packet handed out has spare capacity, so the seal can be appended without a
    // reallocation.
    EXPECT_GE(out[2].capacity(), out[2].size() + kSealRoom);
    // A late copy of datagram 2 holds nothing newer.
    EXPECT_EQ(parse_audio_bundle(state, datagrams[1], out), 0u);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(parse_audio_bundle(state, datagrams[3], out), 0u);
    EXPECT_EQ(out.size(), 4u);
}

TEST(AudioBundle, SameCaptureTimeOrdersBySequenceAcrossTheWrap) {
    // The receiver has already taken seq 0xffffffff at capture time 500. At the same time, seq 0
    // is one step further across the wrap and is accepted, while 0xfffffff0 lies 16 behind it and
    // is not.
    AudioReceiveState state{true, 500, 0xffffffff, 0xffffffff};
    std::deque<Bytes> out;
    AudioHistory h;
    EXPECT_EQ(parse_audio_bundle(state, *bundle_audio_datagram(h, audio_packet(50, 0, 500)), out), 0u);
    EXPECT_EQ(out.size(), 1u);
    // A fresh history, so the datagram holds this one packet and nothing from the first.
    AudioHistory h2;
    (void)parse_audio_bundle(state, *bundle_audio_datagram(h2, audio_packet(50, 0xfffffff0, 500)), out);
    EXPECT_EQ(out.size(), 1u);
}

// Stored inputs that once made a re-delivered bundle yield a packet again: bundles whose
// records of one capture time wrap around the seq space.
TEST(AudioBundle, ARedeliveredBundleYieldsNothingTwice) {
    const auto dir = std::filesystem::path(TOVRICK_SOURCE_DIR) / "tests/fixtures/fuzz/fuzz_audio_bundle";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << "missing fixture folder " << dir.string();
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        ASSERT_TRUE(in) << "can't read the fixture " << entry.path().string();
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const Bytes payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++inputs;
        AudioReceiveState state;
        std::deque<Bytes> out;
        (void)parse_audio_bundle(state, payload, out);
        const std::size_t accepted = out.size();
        for (int again = 0; again < 3; ++again) {
            EXPECT_EQ(parse_audio_bundle(state, payload, out), 0u);
            EXPECT_EQ(out.size(), accepted);
        }
    }
    // Without this an empty folder would pass the test with nothing checked.
    EXPECT_GT(inputs, 0u);
}

TEST(AudioBundle, OneCaptureTimeNeverSpansHalfTheSeqSpace) {
    Bytes bundle;
    // Each seq is 0x60000000 past the one before, less than half the space of 0x80000000. The
    // third, however, is 0xc0000000 past the first, which is more than half, so it would count as
    // older than the first.
    for (const std::uint32_t seq : {0u, 0x6000'0000u, 0xc000'0000u}) {
        const Bytes p = audio_packet(24, seq, 1000);
        const std::size_t at = bundle.size();
        bundle.resize(at + 4);
        put_le(bundle.data() + at, p.size(), 4);
        bundle.insert(bundle.end(), p.begin(), p.end());
    }
    AudioReceiveState state;
    std::deque<Bytes> out;
    // Neither accepted packet is the bundle's last record, so both count as recovered.
    EXPECT_EQ(parse_audio_bundle(state, bundle, out), 2u);
    ASSERT_EQ(out.size(), 2u) << "the third record would wrap past the first";
    EXPECT_EQ(media_seq(out[1]), 0x6000'0000u);
    // A later capture time starts a new span.
    AudioHistory h;
    EXPECT_EQ(parse_audio_bundle(state, *bundle_audio_datagram(h, audio_packet(50, 0xc000'0000u, 1001)), out), 0u);
    EXPECT_EQ(out.size(), 3u);
}

TEST(AudioBundle, MalformedPayloadIsDroppedWhole) {
    AudioHistory history;
    (void)bundle_audio_datagram(history, audio_packet(100, 1, 100));
    // Two records of 4 + 100 bytes: the second starts at 104 and the bundle ends at 208. A length
    // of 101 there would reach 209. The first record is still intact, yet it must not come out
    // either.
    Bytes bundle = *bundle_audio_datagram(history, audio_packet(100, 2, 200));
    // The last record's length points one byte past the end.
    put_le(bundle.data() + 104, 101, 4);

    const Bytes not_audio = MediaHeader{}.encode();
    Bytes with_other{24, 0, 0, 0};
    with_other.insert(with_other.end(), not_audio.begin(), not_audio.end());

    struct Case {
        Bytes payload;
        bool malformed;
    };
    // Besides the bad bundle: an empty payload, one too short for a length, and a length of 0x03c4
    // = 964 with nothing behind it. The last case is well formed but holds no audio, so it yields
    // nothing and isn't logged.
    const Case cases[] = {{bundle, true}, {{}, true}, {{1, 0, 0}, true}, {{0xc4, 0x03, 0, 0}, true},
                          {with_other, false}};
    for (const Case& c : cases) {
        // A new capture for each case, so that a line logged by an earlier one isn't counted
        // again.
        trace::Capture capture(trace::Level::debug);
        AudioReceiveState state;
        std::deque<Bytes> out;
        EXPECT_EQ(parse_audio_bundle(state, c.payload, out), 0u);
        EXPECT_TRUE(out.empty());
        const auto lines = capture.with_message("dropped a malformed audio datagram");
        ASSERT_EQ(lines.size(), c.malformed ? 1u : 0u);
        if (c.malformed) {
            EXPECT_EQ(*lines[0].field("len"), std::to_string(c.payload.size()));
        }
    }
}

}  // namespace
}  // namespace tovrick::link
