#include "link/glue/secure_opener.hpp"

namespace tovrick::link {

std::uint64_t SecureOpener::next_counter() const {
    return opener_->mode() == ReplayMode::Strict ? opener_->expected() : opener_->next();
}

Result<std::size_t> SecureOpener::open(std::span<std::uint8_t> sealed) {
    auto plain = link::open_sealed(*opener_, sealed);
    if (!plain) return fail(std::string(open_error_text(plain.error())));
    return plain->size();
}

std::optional<proto::cbor::Bytes> SecureOpener::open_sealed(std::span<const std::uint8_t> sealed) {
    proto::cbor::Bytes copy(sealed.begin(), sealed.end());
    auto plain = open(copy);
    if (!plain) return std::nullopt;
    copy.resize(*plain);
    return copy;
}

}  // namespace tovrick::link
