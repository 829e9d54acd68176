#include "host/application/window_rules.hpp"

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace tovrick::host {

namespace {

std::optional<proto::AppWindow> describe(const platform::WindowFacts& facts, std::uint32_t process,
                                         std::uint32_t id) {
    if (!is_window_shareable(facts, process) || !facts.title || !facts.rect || facts.rect->empty())
        return std::nullopt;
    std::string title = window_title_text(*facts.title);
    if (title.empty()) return std::nullopt;
    const platform::WindowRect& r = *facts.rect;
    return proto::AppWindow{id, std::move(title), static_cast<std::uint32_t>(std::int64_t{r.right} - r.left),
                            static_cast<std::uint32_t>(std::int64_t{r.bottom} - r.top)};
}

}  // namespace

bool is_window_shareable(const platform::WindowFacts& facts, std::uint32_t process) {
    return process != 0 && facts.process == process && facts.visible && !facts.tool && !facts.cloaked;
}

bool is_window_shareable(platform::WindowSystem& windows, platform::WindowHandle window, std::uint32_t process) {
    const auto facts = windows.window_facts(window);
    return facts && is_window_shareable(*facts, process);
}

std::string window_title_text(std::string_view raw) {
    const std::string text = to_utf8_lossy(raw);
    std::string cut;
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t len = utf8_sequence_length(std::string_view(text).substr(at));
        const std::size_t need = len == 4 ? 2 : 1;  // beyond U+FFFF: a surrogate pair
        if (units + need > kMaxTitleUnits) {
            // Half of a surrogate pair fits: it reads as a replacement character.
            if (units < kMaxTitleUnits) cut += "\xEF\xBF\xBD";
            break;
        }
        cut.append(text, at, len);
        units += need;
        at += len;
    }
    return std::string(trim_white_space(cut));
}

std::optional<proto::AppWindow> describe_window(platform::WindowSystem& windows, platform::WindowHandle window,
                                                std::uint32_t process, std::uint32_t id) {
    const auto facts = windows.window_facts(window);
    if (!facts) return std::nullopt;
    return describe(*facts, process, id);
}

std::vector<WindowEntry> enumerate_windows(platform::WindowSystem& windows) {
    if (!windows.on_default_input_desktop()) return {};
    const std::uint32_t own = windows.own_process();
    std::vector<WindowEntry> list;
    for (const platform::WindowHandle window : windows.top_level_windows()) {
        const auto facts = windows.window_facts(window);
        if (!facts || facts->process == own) continue;
        if (auto description = describe(*facts, facts->process, 0))
            list.push_back({window, facts->process, std::move(*description)});
        if (list.size() == kMaxOfferedWindows) break;
    }
    return list;
}

}  // namespace tovrick::host
