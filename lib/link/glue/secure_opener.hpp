#pragma once

#include <memory>

#include "link/merge/lane_opener.hpp"
#include "link/secure/opener.hpp"
#include "proto/sealing.hpp"

namespace tovrick::link {

// One opener of the secure channel as the lane merges (frames opened in place) and the
// session datagrams (a plaintext copy) see it. All views of one opener share its replay
// state.
class SecureOpener final : public LaneOpener, public proto::Opener {
public:
    explicit SecureOpener(std::shared_ptr<link::Opener> opener) : opener_(std::move(opener)) {}

    std::uint64_t next_counter() const override;
    bool admits(std::uint64_t counter) const override { return opener_->admits(counter); }
    Result<std::size_t> open(std::span<std::uint8_t> sealed) override;
    std::optional<proto::cbor::Bytes> open_sealed(std::span<const std::uint8_t> sealed) override;

private:
    std::shared_ptr<link::Opener> opener_;
};

}  // namespace tovrick::link
