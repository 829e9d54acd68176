#include "link/console/console_request.hpp"

namespace tovrick::link {
namespace {

using json_read::Outcome;

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum Call";

// The envelope's `id`, wherever it stands; the other members stay in `object`.
Outcome take_id(JsonNode& object, std::optional<std::uint32_t>& id) {
    bool seen = false;
    Outcome fault;
    std::erase_if(object.members, [&](const JsonMember& member) {
        if (fault || member.key != "id") return false;
        if (seen) fault = json_read::duplicate_field(member);
        else fault = json_read::read(member.value, id);
        seen = true;
        return true;
    });
    return fault;
}

Outcome read_call(const JsonNode& body, Call& out) {
    return json_read::read_tagged(body, "cmd", "Call", out, [](auto& call) { return call.json_fields(); });
}

Outcome read_command(const JsonNode& body, Command& out) {
    Command command;
    auto fault = json_read::read_tagged(body, "cmd", "Command", command.body, [&](auto& kind) {
        return std::tuple_cat(std::tuple{need(command.sid, "sid")}, kind.json_fields());
    });
    if (!fault) out = std::move(command);
    return fault;
}

std::expected<JsonNode, JsonFault> parse_object(std::string_view text) {
    auto tree = parse_json_tree(text);
    if (tree && tree->kind != JsonNode::Kind::object) return std::unexpected(json_read::invalid_type(*tree, "a map"));
    return tree;
}

}  // namespace

proto::QualitySettings default_quality() {
    return {.fps = 30,
            .bitrate_kbps = 4000,
            .max_short = 1080,
            .adaptive = true,
            .codec = proto::CodecValue::H264,
            .draw_cursor = false};
}

std::optional<std::size_t> file_error_from_name(std::string_view name) {
    for (std::size_t i = 0; i < proto::kFileErrorNames.size(); ++i)
        if (proto::kFileErrorNames[i] == name) return i;
    return std::nullopt;
}

Result<Request> decode_request(std::string_view text) {
    auto tree = parse_object(text);
    if (!tree) return fail(describe_fault(text, tree.error()));
    Request request;
    if (auto fault = take_id(*tree, request.id)) return fail(describe_fault(text, *fault));

    Call call;
    if (!read_call(*tree, call)) {
        request.body = std::move(call);
        return request;
    }
    Command command;
    if (!read_command(*tree, command)) {
        request.body = std::move(command);
        return request;
    }
    return fail(describe_fault(text, JsonFault{std::string(kNoVariant), tree->end}));
}

std::optional<std::uint32_t> decode_request_id(std::string_view text) {
    auto tree = parse_object(text);
    if (!tree) return std::nullopt;
    std::optional<std::uint32_t> id;
    if (take_id(*tree, id)) return std::nullopt;
    return id;
}

}  // namespace tovrick::link
