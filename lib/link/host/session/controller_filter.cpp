#include "link/host/session/controller_filter.hpp"

#include <algorithm>

#include "base/trace.hpp"

namespace tovrick::link {
namespace {

namespace cm = proto::controller_msg;
namespace ie = proto::input_event;
namespace sc = session_command;

constexpr std::string_view target = "tovrick_link::host";

// Whether this version can act on the event: every open value known, pads below 4.
bool event_is_usable(const proto::InputEvent& event) {
    if (const auto* e = std::get_if<ie::MouseButton>(&event)) return !e->button.is_other();
    if (const auto* e = std::get_if<ie::Touch>(&event)) return !e->phase.is_other();
    if (const auto* e = std::get_if<ie::System>(&event)) return !e->action.is_other();
    if (const auto* e = std::get_if<ie::Gamepad>(&event)) return e->pad < kMaxGamepads;
    if (const auto* e = std::get_if<ie::GamepadRemoved>(&event)) return e->pad < kMaxGamepads;
    return true;
}

std::optional<SessionCommand> bounded_text(std::string&& text, std::size_t limit, std::string_view warning,
                                           auto make) {
    if (text.size() > limit) {
        trace::warn(target, warning, {{"len", text.size()}});
        return std::nullopt;
    }
    return make(std::move(text));
}

}  // namespace

proto::QualitySettings clamp_quality(proto::QualitySettings settings) {
    settings.fps = std::clamp<std::uint8_t>(settings.fps, 1, 120);
    settings.bitrate_kbps = std::clamp<std::uint32_t>(settings.bitrate_kbps, 100, 100'000);
    if (settings.codec.is_other()) settings.codec = proto::CodecValue::H264;
    return settings;
}

std::optional<SessionCommand> filter_controller_msg(proto::ControllerMsg message) {
    return std::visit(
        [](auto&& m) -> std::optional<SessionCommand> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, cm::Input>) {
                std::erase_if(m.events, [](const proto::InputEvent& e) { return !event_is_usable(e); });
                if (m.events.empty()) return std::nullopt;
                return sc::Input{std::move(m.events)};
            } else if constexpr (std::is_same_v<M, cm::Settings>) {
                return sc::Settings{clamp_quality(m.settings)};
            } else if constexpr (std::is_same_v<M, cm::RequestKeyframe>) {
                return sc::Keyframe{m.stream, m.after};
            } else if constexpr (std::is_same_v<M, cm::SelectDisplay>) {
                return sc::Views{{proto::StreamView{m.index, 0}}};
            } else if constexpr (std::is_same_v<M, cm::View>) {
                if (m.streams.size() > kMaxStreamViews) m.streams.resize(kMaxStreamViews);
                return sc::Views{std::move(m.streams)};
            } else if constexpr (std::is_same_v<M, cm::Application>) {
                return sc::Application{m.window};
            } else if constexpr (std::is_same_v<M, cm::Clipboard>) {
                return bounded_text(std::move(m.text), kMaxClipboardText, "ignoring an oversized clipboard text",
                                    [](std::string t) { return SessionCommand{sc::Clipboard{std::move(t)}}; });
            } else if constexpr (std::is_same_v<M, cm::Chat>) {
                return bounded_text(std::move(m.text), kMaxChatText, "ignoring oversized chat message",
                                    [](std::string t) { return SessionCommand{sc::Chat{std::move(t)}}; });
            } else if constexpr (std::is_same_v<M, cm::Audio>) {
                return sc::Audio{m.enabled};
            } else if constexpr (std::is_same_v<M, cm::Mic>) {
                return sc::Mic{m.enabled};
            } else if constexpr (std::is_same_v<M, cm::Privacy>) {
                return sc::Privacy{m.on};
            } else if constexpr (std::is_same_v<M, cm::Extend>) {
                return sc::Extend{m.on};
            } else if constexpr (std::is_same_v<M, cm::Terminal>) {
                if (!m.request) return std::nullopt;
                return sc::Terminal{std::move(*m.request)};
            } else {
                static_assert(std::is_same_v<M, cm::Direct> || std::is_same_v<M, cm::Files> ||
                              std::is_same_v<M, cm::Fs>);
                return std::nullopt;
            }
        },
        std::move(message));
}

FileDispatch dispatch_file_msg(proto::ControllerMsg message, ClipboardFileService* files) {
    if (std::holds_alternative<cm::Clipboard>(message)) {
        if (files) files->withdraw_peer_offer();
        return {std::move(message), std::nullopt};
    }
    auto* file = std::get_if<cm::Files>(&message);
    if (!file) return {std::move(message), std::nullopt};
    if (!files || !file->file) return {};
    if (auto offer = files->handle_file_msg(std::move(*file->file))) return {std::nullopt, sc::ClipboardFiles{offer}};
    return {};
}

std::vector<proto::StreamView> sanitize_views(std::span<const proto::StreamView> views, std::size_t displays) {
    std::vector<proto::StreamView> out;
    for (const auto& view : views) {
        if (out.size() == kMaxStreamViews) break;
        if (view.display >= displays) continue;
        if (std::ranges::any_of(out, [&](const proto::StreamView& v) { return v.display == view.display; })) continue;
        out.push_back(view);
    }
    if (out.empty() && displays > 0) out.push_back(proto::StreamView{0, 0});
    return out;
}

}  // namespace tovrick::link
