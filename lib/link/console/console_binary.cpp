#include "link/console/console_binary.hpp"

#include <array>

namespace tovrick::link {
namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::expected<void, proto::FileError> file_data_status(std::uint32_t status) {
    if (status == kFileDataOk) return {};
    return std::unexpected(proto::FileError::from_wire(status));
}

ConsoleBinary parse_console_binary(std::span<const std::uint8_t> message) {
    const std::size_t n = message.size();
    if ((n == 9 || n == 10) && message[0] == 1)
        return console_binary::FrameAck{u32_at(message, 1), u32_at(message, 5),
                                        n == 10 ? message[9] : std::uint8_t{0}};
    if (n >= 5 && message[0] == 2) return console_binary::MicPacket{u32_at(message, 1), message.subspan(5)};
    if (n >= 9 && message[0] == 3) {
        console_binary::FileData answer{u32_at(message, 1), message.subspan(9)};
        if (auto status = file_data_status(u32_at(message, 5)); !status)
            answer.data = std::unexpected(status.error());
        return answer;
    }
    return std::monostate{};
}

void prefix_channel(std::vector<std::uint8_t>& packet, std::uint32_t ch) {
    std::array<std::uint8_t, 4> prefix{};
    put_u32(prefix.data(), ch);
    packet.insert(packet.begin(), prefix.begin(), prefix.end());
}

std::vector<std::uint8_t> remote_read_answer(std::uint32_t req,
                                             const std::expected<std::span<const std::uint8_t>, proto::FileError>& data) {
    std::vector<std::uint8_t> out(12);
    put_u32(out.data(), kRemoteReadChannel);
    put_u32(out.data() + 4, req);
    put_u32(out.data() + 8, data ? kFileDataOk : static_cast<std::uint32_t>(data.error().wire()));
    if (data) out.insert(out.end(), data->begin(), data->end());
    return out;
}

}  // namespace tovrick::link
