#pragma once

#include <memory>

#include "link/secure/sealer.hpp"
#include "link/session/session_writer.hpp"
#include "proto/sealing.hpp"

namespace tovrick::link {

// One sealer of the secure channel as each of its users sees it: the session writers
// (whole frames) and the session datagrams (in place after a clear header). All views
// of one sealer share its key and counter.
class SecureSealer final : public FrameSealer, public proto::Sealer {
public:
    explicit SecureSealer(std::shared_ptr<link::Sealer> sealer) : sealer_(std::move(sealer)) {}

    Result<proto::Bytes> seal_frame(std::span<const std::uint8_t> frame) override;
    Result<proto::Bytes> seal_frame_after(std::size_t room, std::span<const std::uint8_t> frame) override;
    Result<void> seal_in_place(proto::Bytes& buffer, std::size_t header_len) override;

private:
    std::shared_ptr<link::Sealer> sealer_;
};

}  // namespace tovrick::link
