#include "link/controller/terminal_fs_commands.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "link/controller/clipboard_commands.hpp"
#include "proto/hex.hpp"

namespace tovrick::link {

proto::TermSize clamp_term_size(proto::TermSize size) {
    return {std::clamp<std::uint16_t>(size.cols, 1, 1000), std::clamp<std::uint16_t>(size.rows, 1, 500)};
}

std::expected<std::optional<proto::Resume>, Problem> terminal_resume(const std::optional<TerminalResume>& resume) {
    if (!resume) return std::nullopt;
    const auto token = proto::parse_hex_bytes<16>(resume->token);
    if (!token) return std::unexpected(Problem::failed("invalid terminal token"));
    return proto::Resume{*token, resume->offset};
}

CommandResult push_terminal_input(CommandQueue& queue, std::uint32_t term, std::string_view data) {
    while (!data.empty()) {
        const auto piece = data.substr(0, kTerminalInputPiece);
        data.remove_prefix(piece.size());
        proto::term_request::Input input{term, proto::Bytes(piece.begin(), piece.end())};
        if (auto pushed = push_command(queue, proto::controller_msg::Terminal{std::move(input)}); !pushed) return pushed;
    }
    return {};
}

std::expected<proto::Bytes, Problem> upload_chunk_data(std::string_view base64) {
    auto data = base64_decode_lenient(base64);
    if (!data) return std::unexpected(Problem::failed("invalid base64 chunk in fsUploadChunk"));
    if (data->size() > kUploadChunkLimit) return std::unexpected(Problem::failed("file manager chunk too large"));
    return std::move(*data);
}

CommandResult queue_fs_request(BulkLane& bulk, proto::FsRequest request) {
    auto bytes = proto::encode_controller_frame(proto::controller_msg::Fs{std::move(request)});
    if (bytes.size() > kBulkFrameLimit) return std::unexpected(Problem::failed("file manager request too large"));
    SharedFrame frame = std::make_shared<const proto::Bytes>(std::move(bytes));
    if (bulk.try_push(frame) != QueueOffer::taken) {
        return std::unexpected(Problem::failed("bulk lane is busy, retry file manager request"));
    }
    return {};
}

}  // namespace tovrick::link
