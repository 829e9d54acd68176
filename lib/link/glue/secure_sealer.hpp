#pragma once

#include <memory>

#include "link/paths/path_interfaces.hpp"
#include "link/secure/sealer.hpp"
#include "link/session/session_writer.hpp"
#include "proto/sealing.hpp"

namespace tovrick::link {

// One sealer of the secure channel as each of its users sees it: the session writers
// (whole frames), the paths' control datagrams and the session datagrams (in place
// after a clear header). All views of one sealer share its key and counter.
class SecureSealer final : public FrameSealer, public PacketSealer, public proto::Sealer {
public:
    explicit SecureSealer(std::shared_ptr<link::Sealer> sealer) : sealer_(std::move(sealer)) {}

    Result<proto::Bytes> seal_frame(std::span<const std::uint8_t> frame) override;
    Result<void> seal_in_place(Bytes& buffer, std::size_t header_len) override;

private:
    std::shared_ptr<link::Sealer> sealer_;
};

}  // namespace tovrick::link
