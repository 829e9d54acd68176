/*
 * Checks how control datagrams are encoded, sealed and sent over a session's paths. A message goes
 * behind a nine-byte header, is sealed once, and the same bytes go to the relay and, if one is
 * set, the direct path. CountingSealer and RecordingConnection replace the keys and the network,
 * and either can be told to fail. send_control_datagram returns no error, so the tests compare
 * captured debug traces with the recorded datagrams.
 */
#include <gtest/gtest.h>

#include "../merge/merge_fakes.hpp"
#include "base/trace_capture.hpp"
#include "link/paths/control_datagram.hpp"

namespace tovrick::link {
namespace {

// Seals like the session keys do (tag, then counter), counting up.
class CountingSealer final : public proto::Sealer {
public:
    explicit CountingSealer(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}
    // The first header_len bytes stay as they are; the rest is cut off, sealed and put back with
    // 24 more bytes, the tag and counter. A configured failure returns before the buffer or the
    // counter is touched, so a failed seal uses up no number.
    Result<void> seal_in_place(Bytes& buffer, std::size_t header_len) override {
        if (failure_) return fail(*failure_);
        Bytes body(buffer.begin() + static_cast<std::ptrdiff_t>(header_len), buffer.end());
        buffer.resize(header_len);
        const Bytes sealed = test::seal(std::move(body), counter_++);
        buffer.insert(buffer.end(), sealed.begin(), sealed.end());
        return {};
    }

private:
    std::optional<std::string> failure_;
    std::uint64_t counter_ = 0;
};

class RecordingConnection final : public PathConnection {
public:
    explicit RecordingConnection(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}
    // Records the datagram before reporting a failure, so sent counts attempts even on a
    // connection that fails.
    Result<void> send_datagram(SharedBytes datagram) override {
        sent.push_back(std::move(datagram));
        if (failure_) return fail(*failure_);
        return {};
    }
    std::vector<SharedBytes> sent;

private:
    std::optional<std::string> failure_;
};

// Little-endian, this gives the header bytes 01 to 08 in rising order, so a wrong byte order would
// show.
constexpr std::uint64_t kSession = 0x0807060504030201;

// The CBOR body of a datagram sealed by CountingSealer.
Bytes body_of(const Bytes& datagram) { return Bytes(datagram.begin() + 9, datagram.end() - 24); }

// A body is an array of the message's number and its fields: Pong{5} is [0, [5]]. A stream of 0 is
// left out, so Ack{7, 1000, 0} has two fields and Ack{7, 1000, 2} has three; 0x19 0x03 0xe8 is
// 1000.
TEST(ControlDatagram, BodiesAsTheProtocolWritesThem) {
    DatagramSealing sealing(kSession, std::make_unique<CountingSealer>());
    struct Case {
        SharedBytes datagram;
        Bytes body;
    };
    const Case cases[] = {
        {send_sealed_datagram(sealing, proto::HostDatagram{proto::host_datagram::Pong{5}}), {0x82, 0x00, 0x81, 0x05}},
        {send_sealed_datagram(sealing, proto::ControllerDatagram{proto::controller_datagram::Ack{7, 1000, 0}}),
         {0x82, 0x01, 0x82, 0x07, 0x19, 0x03, 0xe8}},
        {send_sealed_datagram(sealing, proto::ControllerDatagram{proto::controller_datagram::Ack{7, 1000, 2}}),
         {0x82, 0x01, 0x83, 0x07, 0x19, 0x03, 0xe8, 0x02}},
        {send_sealed_datagram(sealing, proto::ControllerDatagram{proto::controller_datagram::Report{{30, 2}, 0}}),
         {0x82, 0x04, 0x81, 0x82, 0x18, 0x1e, 0x02}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.datagram);
        EXPECT_EQ((Bytes(c.datagram->begin(), c.datagram->begin() + 9)),
                  (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x01}));
        EXPECT_EQ(body_of(*c.datagram), c.body);
    }
}

TEST(ControlDatagram, AtMost976BytesBeforeSealing) {
    DatagramSealing sealing(kSession, std::make_unique<CountingSealer>());
    // A byte string of n bytes encodes in n + 3 bytes: 9 + 3 + 964 = 976.
    const auto fits = send_sealed_datagram(sealing, Bytes(964, 0xaa));
    ASSERT_TRUE(fits);
    // The limit is measured before sealing, which adds 24 bytes: 976 + 24 = 1000.
    EXPECT_EQ(fits->size(), 1000u);

    trace::Capture capture(trace::Level::debug);
    // One byte more makes 9 + 3 + 965 = 977, so the result is empty and the reason is traced.
    EXPECT_FALSE(send_sealed_datagram(sealing, Bytes(965, 0xaa)));
    EXPECT_EQ(capture.with_message("can't seal a control datagram: datagram payload too large").size(), 1u);

    // The message is far below the limit, so only the sealer can fail here.
    DatagramSealing broken(kSession, std::make_unique<CountingSealer>("nonce counter exhausted"));
    EXPECT_FALSE(send_sealed_datagram(broken, proto::HostDatagram{proto::host_datagram::Pong{1}}));
    EXPECT_EQ(capture.with_message("can't seal a control datagram: nonce counter exhausted").size(), 1u);
}

TEST(ControlDatagram, BothPathsCarryOneCounterAndTheReceiverOpensOneCopy) {
    DatagramSealing sealing(kSession, std::make_unique<CountingSealer>());
    auto relay = std::make_shared<RecordingConnection>();
    auto direct = std::make_shared<RecordingConnection>("connection closed");
    SessionPaths paths(relay);

    // No direct path is set yet, so this ping goes to the relay alone; the next one goes to both.
    send_control_datagram(sealing, paths, proto::ControllerDatagram{proto::controller_datagram::Ping{1}});
    paths.set_direct_path(direct, std::nullopt);
    send_control_datagram(sealing, paths, proto::ControllerDatagram{proto::controller_datagram::Ping{2}});
    ASSERT_EQ(relay->sent.size(), 2u);
    ASSERT_EQ(direct->sent.size(), 1u);
    // Equal bytes mean one seal for both paths. Sealing each copy would give it a counter of its
    // own, and the receiver would take both as new.
    EXPECT_EQ(*direct->sent[0], *relay->sent[1]);

    test::FakeOpener opener(true, 0);
    // Works on a copy, past the nine header bytes, so the recorded datagram keeps its contents.
    const auto open = [&](const SharedBytes& datagram) {
        Bytes copy(*datagram);
        return opener.open(std::span(copy).subspan(9)).has_value();
    };
    EXPECT_TRUE(open(relay->sent[0]));
    EXPECT_TRUE(open(direct->sent[0]));
    // This copy carries the counter already opened through the direct path, so it is refused as a
    // duplicate.
    EXPECT_FALSE(open(relay->sent[1]));
}

TEST(ControlDatagram, RelayFailureIsTracedAndDirectFailureIgnored) {
    DatagramSealing sealing(kSession, std::make_unique<CountingSealer>());
    auto relay = std::make_shared<RecordingConnection>("datagrams disabled");
    SessionPaths paths(relay);
    paths.set_direct_path(std::make_shared<RecordingConnection>("connection closed"), std::nullopt);
    trace::Capture capture(trace::Level::debug);
    send_control_datagram(sealing, paths, proto::HostDatagram{proto::host_datagram::Pong{9}});
    const auto events = capture.events();
    // Both connections failed, yet only the relay's failure leaves an event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "dropped a control datagram: datagrams disabled");
    EXPECT_EQ(events[0].target, "tovrick_link::paths");
}

TEST(ControlDatagram, FailuresAreDebugLinesAndNothingIsSent) {
    const trace::Capture capture;
    DatagramSealing sealing(kSession, std::make_unique<CountingSealer>());
    DatagramSealing exhausted(kSession, std::make_unique<CountingSealer>("nonce counter exhausted"));
    auto relay = std::make_shared<RecordingConnection>();
    SessionPaths paths(relay);
    SessionPaths unreachable(std::make_shared<RecordingConnection>("network is unreachable"));

    send_control_datagram(sealing, paths, proto::ControllerDatagram{proto::controller_datagram::Ping{1}});
    EXPECT_EQ(relay->sent.size(), 1u);
    send_control_datagram(sealing, unreachable, proto::HostDatagram{proto::host_datagram::Pong{1}});
    // Sealing fails before anything reaches a path, so the working relay gets nothing and its
    // count stays at 1.
    send_control_datagram(exhausted, paths, proto::ControllerDatagram{proto::controller_datagram::Ping{1}});
    EXPECT_EQ(relay->sent.size(), 1u);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "dropped a control datagram: network is unreachable");
    EXPECT_EQ(events[1].message, "can't seal a control datagram: nonce counter exhausted");
    EXPECT_EQ(events[1].level, trace::Level::debug);
}

TEST(ControlDatagram, PongGoesOnBothPathsWithThePingsTime) {
    DatagramSealing sealing(kSession, std::make_unique<CountingSealer>());
    auto relay = std::make_shared<RecordingConnection>();
    auto direct = std::make_shared<RecordingConnection>();
    SessionPaths paths(relay);
    paths.set_direct_path(direct, std::nullopt);

    // The number passed in comes back as the pong's time: 5 gives the body [0, [5]].
    send_path_datagram(sealing, paths, 5);
    ASSERT_EQ(relay->sent.size(), 1u);
    ASSERT_EQ(direct->sent.size(), 1u);
    EXPECT_EQ(*direct->sent[0], *relay->sent[0]);
    EXPECT_EQ(body_of(*relay->sent[0]), (Bytes{0x82, 0x00, 0x81, 0x05}));
}

}  // namespace
}  // namespace tovrick::link
