#include "link/relay/relay_frame.hpp"

#include "base/trace.hpp"
#include "base/utf8.hpp"

namespace tovrick::link {
namespace {

constexpr std::string_view kTarget = "tovrick_link::relay_conn";

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes with_tag(RelayTag tag, std::size_t reserve) {
    Bytes out;
    out.reserve(1 + reserve);
    out.push_back(static_cast<std::uint8_t>(tag));
    return out;
}

// The smallest body each tag accepts, indexed by tag.
constexpr std::size_t kMinBody[] = {0, 0, 0, 8, 4, 4, 8, 8, 0, 0};

}  // namespace

std::optional<RelayFrame> decode_relay_frame(std::span<const std::uint8_t> message) {
    if (message.empty()) return std::nullopt;
    const std::uint8_t tag = message[0];
    if (tag == 0 || tag > 9) {
        trace::debug(kTarget, "ignoring unknown WSS relay frame tag", {{"tag", tag}});
        return std::nullopt;
    }
    const auto body = message.subspan(1);
    if (body.size() < kMinBody[tag]) return std::nullopt;
    const bool carries_chunk = tag == static_cast<std::uint8_t>(RelayTag::first_data) || tag == static_cast<std::uint8_t>(RelayTag::data);
    if (carries_chunk && body.size() > kMinBody[tag] + kMaxRelayChunk) {
        trace::debug(kTarget, "ignoring an oversized WSS relay frame", {{"tag", tag}, {"len", body.size()}});
        return std::nullopt;
    }
    switch (static_cast<RelayTag>(tag)) {
        case RelayTag::first_data: return frame::FirstData{body};
        case RelayTag::first_finish: return frame::FirstFinish{};
        case RelayTag::open: return frame::Open{read_u32(body, 0)};
        case RelayTag::data: return frame::Data{read_u32(body, 0), body.subspan(4)};
        case RelayTag::finish: return frame::Finish{read_u32(body, 0)};
        case RelayTag::reset: return frame::Reset{read_u32(body, 0), read_u32(body, 4)};
        case RelayTag::stop: return frame::Stop{read_u32(body, 0), read_u32(body, 4)};
        case RelayTag::datagram: return frame::Datagram{body};
        case RelayTag::close:
            if (body.size() < 4) return frame::Close{0, {}};
            return frame::Close{read_u32(body, 0), to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data()) + 4, body.size() - 4))};
    }
    return std::nullopt;
}

Bytes encode_first_data(std::span<const std::uint8_t> data) {
    Bytes out = with_tag(RelayTag::first_data, data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes encode_first_finish() { return with_tag(RelayTag::first_finish, 0); }

Bytes encode_open(std::uint32_t id) {
    Bytes out = with_tag(RelayTag::open, 8);
    put_u32(out, id);
    put_u32(out, 0);
    return out;
}

Bytes encode_data(std::uint32_t id, std::span<const std::uint8_t> data) {
    Bytes out = with_tag(RelayTag::data, 4 + data.size());
    put_u32(out, id);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes encode_finish(std::uint32_t id) {
    Bytes out = with_tag(RelayTag::finish, 4);
    put_u32(out, id);
    return out;
}

Bytes encode_reset(std::uint32_t id, std::uint32_t code) {
    Bytes out = with_tag(RelayTag::reset, 8);
    put_u32(out, id);
    put_u32(out, code);
    return out;
}

Bytes encode_stop(std::uint32_t id, std::uint32_t code) {
    Bytes out = with_tag(RelayTag::stop, 8);
    put_u32(out, id);
    put_u32(out, code);
    return out;
}

Bytes encode_datagram(std::span<const std::uint8_t> data) {
    Bytes out = with_tag(RelayTag::datagram, data.size());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes encode_close(std::uint32_t code, std::string_view reason) {
    Bytes out = with_tag(RelayTag::close, 4 + reason.size());
    put_u32(out, code);
    out.insert(out.end(), reason.begin(), reason.end());
    return out;
}

}  // namespace tovrick::link
