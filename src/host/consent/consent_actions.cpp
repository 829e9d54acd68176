/*
 * Checks the JSON arguments of the two popup actions and passes them to the pending consents. An
 * argument of the wrong type ends the action with an error before the consents are touched, so a
 * malformed answer has no partial effect. Success means that the arguments were well formed; what
 * the pending consents did with them is not reported.
 */
#include "host/consent/consent_actions.hpp"

namespace tovrick::host {
namespace {

Result<std::uint64_t> session_id_of(const nlohmann::json& args) {
    if (!args.is_object()) return fail("the arguments are not an object");
    const auto found = args.find("sessionId");
    const bool whole = found != args.end() && found->is_number_integer();
    // nlohmann::json stores whole numbers as signed or unsigned, so a signed one is let through
    // when it is not negative: 7 passes, while -1, 7.0 and "7" are refused.
    if (!whole || (!found->is_number_unsigned() && found->get<std::int64_t>() < 0))
        return fail("sessionId is not an unsigned number");
    return found->get<std::uint64_t>();
}

Result<bool> flag_of(const nlohmann::json& object, const char* key, bool required) {
    const auto found = object.find(key);
    if (found == object.end()) {
        if (required) return fail(std::string(key) + " is missing");
        return false;
    }
    if (!found->is_boolean()) return fail(std::string(key) + " is not true or false");
    return found->get<bool>();
}

Result<link::SessionPermissions> permissions_of(const nlohmann::json& args) {
    const auto found = args.find("permissions");
    if (found == args.end() || found->is_null()) return link::SessionPermissions{};
    if (!found->is_object()) return fail("permissions is not an object");
    link::SessionPermissions granted;
    const std::pair<const char*, bool*> flags[] = {{"input", &granted.input},
                                                   {"files", &granted.files},
                                                   {"clipboard", &granted.clipboard},
                                                   {"audio", &granted.audio},
                                                   {"privacy", &granted.privacy}};
    // {"input": true} grants input and sets the other four to false, while {"input": 1} fails the
    // whole answer rather than counting as not granted.
    for (const auto& [key, out] : flags) {
        auto flag = flag_of(*found, key, false);
        if (!flag) return std::unexpected(flag.error());
        *out = *flag;
    }
    return granted;
}

}  // namespace

Result<void> respond_consent_action(PendingConsents& consents, const nlohmann::json& args) {
    auto id = session_id_of(args);
    if (!id) return fail("invalid consent answer", id.error());
    auto accept = flag_of(args, "accept", true);
    if (!accept) return fail("invalid consent answer", accept.error());
    // Read even when accept is false, so a refusal with malformed permissions fails too and is not
    // passed on.
    auto permissions = permissions_of(args);
    if (!permissions) return fail("invalid consent answer", permissions.error());
    consents.respond_consent(*id, ConsentAnswer{*accept, *permissions});
    return {};
}

Result<void> send_consent_chat_action(PendingConsents& consents, const nlohmann::json& args) {
    auto id = session_id_of(args);
    if (!id) return fail("invalid consent chat line", id.error());
    // The arguments are known to be an object here, as session_id_of has refused anything else.
    const auto text = args.find("text");
    if (text == args.end() || !text->is_string()) return fail("invalid consent chat line: text is not a string");
    consents.local_consent_chat(*id, text->get_ref<const std::string&>());
    return {};
}

}  // namespace tovrick::host
