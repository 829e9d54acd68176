/*
 * Decodes session frames and checks that each message belongs on the lane it came by. The
 * receiving coroutine pulls items from the merge and passes delivered ones through the filter
 * until it has a message, an error or the end of the lane. Both directions share the same
 * templates, with Direction supplying the decoder and class rule.
 */
#include "link/session/receive_filter.hpp"

#include "proto/session_skip.hpp"

namespace tovrick::link {

namespace {

// The decoder and the class rule of each direction, picked by the message type.
template <class Msg>
struct Direction;

template <>
struct Direction<proto::HostMsg> {
    static auto decode(std::span<const std::uint8_t> body) { return proto::decode_host_msg(body); }
    static bool is_bulk(const proto::HostMsg& m) { return proto::host_msg_is_bulk(m); }
};

template <>
struct Direction<proto::ControllerMsg> {
    static auto decode(std::span<const std::uint8_t> body) { return proto::decode_controller_msg(body); }
    static bool is_bulk(const proto::ControllerMsg& m) { return proto::controller_msg_is_bulk(m); }
};

}  // namespace

template <class Msg>
Result<std::optional<Msg>> filter_session_message(std::span<const std::uint8_t> body, FrameClass lane) {
    auto outcome = Direction<Msg>::decode(body);
    // An unknown message is a success holding nothing, unlike a decoding error, so the receive
    // loop can carry on after it.
    if (const auto* skipped = std::get_if<proto::cbor::UnknownMessage>(&outcome)) {
        proto::trace_skipped_session_message(*skipped);
        return std::optional<Msg>{};
    }
    if (const auto* error = std::get_if<proto::cbor::DecodeError>(&outcome)) return fail(error->text());
    auto& message = std::get<Msg>(outcome);
    // The comparison works both ways: a bulk message on a control lane fails, and so does a
    // control message on the bulk lane.
    if (Direction<Msg>::is_bulk(message) != (lane == FrameClass::Bulk)) return fail("a message on the wrong lane");
    return std::optional<Msg>(std::move(message));
}

template <class Msg>
boost::asio::awaitable<Result<std::optional<Msg>>> receive_session_message(PathMerge& merge, FrameClass lane) {
    for (;;) {
        auto item = co_await merge.merge_paths();
        if (!item) co_return std::unexpected(std::move(item.error()));
        if (!*item) co_return std::optional<Msg>{};
        const auto* delivered = std::get_if<Delivered>(&**item);
        if (!delivered) continue;
        auto message = filter_session_message<Msg>(delivered->plaintext, lane);
        // An empty success means the filter dropped the message, so the loop reads on. That leaves
        // an empty result to the caller with one meaning, the end of the lane.
        if (!message || *message) co_return message;
    }
}

// The template bodies are visible only here, so another message type needs its own instantiations
// as well as a Direction.
template Result<std::optional<proto::HostMsg>> filter_session_message(std::span<const std::uint8_t>, FrameClass);
template Result<std::optional<proto::ControllerMsg>> filter_session_message(std::span<const std::uint8_t>, FrameClass);
template boost::asio::awaitable<Result<std::optional<proto::HostMsg>>> receive_session_message(PathMerge&, FrameClass);
template boost::asio::awaitable<Result<std::optional<proto::ControllerMsg>>> receive_session_message(PathMerge&,
                                                                                                     FrameClass);

}  // namespace tovrick::link
