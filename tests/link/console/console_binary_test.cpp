#include "link/console/console_binary.hpp"

#include <gtest/gtest.h>

namespace tovrick::link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace console_binary;

TEST(ConsoleBinary, TellsAcksMicPacketsAndFileDataApart) {
    const Bytes ack9 = {1, 7, 0, 0, 0, 0x2a, 0x01, 0, 0};
    const Bytes ack10 = {1, 7, 0, 0, 0, 0x2a, 0x01, 0, 0, 2};
    EXPECT_EQ(std::get<FrameAck>(parse_console_binary(ack9)), (FrameAck{7, 0x12a, 0}));
    EXPECT_EQ(std::get<FrameAck>(parse_console_binary(ack10)), (FrameAck{7, 0x12a, 2}));

    const Bytes mic_empty = {2, 0xff, 0xff, 0xff, 0xff};
    const auto empty = std::get<MicPacket>(parse_console_binary(mic_empty));
    EXPECT_EQ(empty.sid, 0xffffffffu);
    EXPECT_TRUE(empty.packet.empty());
    const Bytes mic = {2, 1, 0, 0, 0, 9, 8, 7};
    const auto packet = std::get<MicPacket>(parse_console_binary(mic));
    EXPECT_EQ(packet.sid, 1u);
    EXPECT_EQ(packet.packet.data(), mic.data() + 5);  // a view, not a copy
    EXPECT_EQ(packet.packet.size(), 3u);

    const Bytes ok_empty = {3, 5, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    const auto ok = std::get<FileData>(parse_console_binary(ok_empty));
    EXPECT_EQ(ok.req, 5u);
    ASSERT_TRUE(ok.data);
    EXPECT_TRUE(ok.data->empty());
    const Bytes with_data = {3, 5, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 'h', 'i'};
    EXPECT_EQ(std::get<FileData>(parse_console_binary(with_data)).data->size(), 2u);
    const Bytes denied = {3, 5, 0, 0, 0, 1, 0, 0, 0, 'x'};
    EXPECT_EQ(std::get<FileData>(parse_console_binary(denied)).data.error(), proto::FileErrorValue::denied);
    const Bytes numeric = {3, 5, 0, 0, 0, 12, 0, 0, 0};
    EXPECT_EQ(std::get<FileData>(parse_console_binary(numeric)).data.error().wire(), 12u);

    const Bytes ignored[] = {
        {},
        {1, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {2, 0, 0, 0},
        {3, 0, 0, 0, 0, 0, 0, 0},
        {4, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& message : ignored)
        EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_console_binary(message))) << message.size();
}

TEST(ConsoleBinary, WritesChannelPrefixAndRemoteReadAnswers) {
    Bytes packet = {0xaa, 0xbb, 0xcc};
    prefix_channel(packet, 3);
    EXPECT_EQ(packet, (Bytes{3, 0, 0, 0, 0xaa, 0xbb, 0xcc}));

    const Bytes data = {'o', 'k'};
    EXPECT_EQ(remote_read_answer(0x01020304, std::span<const std::uint8_t>(data)),
              (Bytes{0xff, 0xff, 0xff, 0xff, 4, 3, 2, 1, 0xff, 0xff, 0xff, 0xff, 'o', 'k'}));
    EXPECT_EQ(remote_read_answer(1, std::span<const std::uint8_t>()).size(), 12u);
    EXPECT_EQ(remote_read_answer(1, std::unexpected(proto::FileError(proto::FileErrorValue::closed))),
              (Bytes{0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 9, 0, 0, 0}));
}

}  // namespace
}  // namespace tovrick::link
