#include "link/secure/handshake_io.hpp"

#include "link/secure/labels.hpp"
#include "proto/framing.hpp"

namespace tovrick::link {
namespace {

void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> noise_prologue(const HandshakeInit& init) {
    std::vector<std::uint8_t> out(labels::noise_prologue.begin(), labels::noise_prologue.end());
    append_u32_le(out, static_cast<std::uint32_t>(init.pattern.wire()));
    if (init.pairing) {
        append_u32_le(out, static_cast<std::uint32_t>(init.pairing->size()));
        out.insert(out.end(), init.pairing->begin(), init.pairing->end());
    }
    return out;
}

std::vector<std::uint8_t> empty_map_frame() {
    std::vector<std::uint8_t> frame;
    frame.reserve(88);
    frame = {0x01, 0x00, 0x00, 0x00, 0xa0};
    return frame;
}

boost::asio::awaitable<Result<void>> write_handshake_frame(HandshakeStream& stream,
                                                           std::span<const std::uint8_t> frame,
                                                           std::chrono::milliseconds deadline,
                                                           std::string_view timeout_text) {
    auto written = co_await stream.write_all(frame, deadline);
    if (written) co_return Result<void>{};
    if (written.error().fault == StreamFault::timed_out) co_return fail(std::string(timeout_text));
    co_return std::unexpected(written.error().error);
}

boost::asio::awaitable<Result<void>> write_handshake_message(HandshakeStream& stream, const HandshakeReply& reply,
                                                             std::chrono::milliseconds deadline) {
    std::vector<std::uint8_t> frame;
    proto::append_message_frame(frame, reply);
    co_return co_await write_handshake_frame(stream, frame, deadline, "the end-to-end handshake writer timed out");
}

boost::asio::awaitable<Result<void>> send_handshake_message(HandshakeStream& stream, HandshakeRefusal refusal,
                                                            std::chrono::milliseconds deadline) {
    HandshakeReply reply;
    reply.refusal = refusal;
    co_return co_await write_handshake_message(stream, reply, deadline);
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> await_handshake_reply(HandshakeStream& stream,
                                                                                std::chrono::milliseconds deadline) {
    auto frame = co_await stream.read_frame(max_handshake_message, deadline);
    if (frame) co_return std::move(*frame);
    switch (frame.error().fault) {
        case StreamFault::timed_out: co_return fail("the end-to-end handshake timed out");
        case StreamFault::ended: co_return fail("the session closed during the end-to-end handshake");
        case StreamFault::failed: break;
    }
    co_return std::unexpected(frame.error().error);
}

boost::asio::awaitable<Result<void>> confirmation_writer(HandshakeStream& stream,
                                                         std::span<const std::uint8_t> sealed_frame,
                                                         std::chrono::milliseconds deadline) {
    co_return co_await write_handshake_frame(stream, sealed_frame, deadline,
                                             "the handshake confirmation writer timed out");
}

}  // namespace tovrick::link
