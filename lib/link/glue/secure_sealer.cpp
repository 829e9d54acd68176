#include "link/glue/secure_sealer.hpp"

namespace tovrick::link {

Result<proto::Bytes> SecureSealer::seal_frame(std::span<const std::uint8_t> frame) {
    return link::seal_frame(*sealer_, frame);
}

Result<proto::Bytes> SecureSealer::seal_frame_after(std::size_t room, std::span<const std::uint8_t> frame) {
    return link::seal_frame(*sealer_, frame, room);
}

Result<void> SecureSealer::seal_in_place(proto::Bytes& buffer, std::size_t header_len) {
    return link::seal_in_place(*sealer_, buffer, header_len);
}

}  // namespace tovrick::link
