#include "platform/input_desktop/input_desktop.hpp"

#include <algorithm>
#include <mutex>

#include "base/trace.hpp"

namespace tovrick::platform {
namespace {

constexpr std::string_view kDefaultDesktop = "Default";
constexpr std::string_view kLogTarget = "tovrick::platform::input_desktop";

std::mutex simulated_mutex;
std::optional<std::string> simulated;

std::string input_desktop_name() {
    const std::lock_guard lock(simulated_mutex);
    return simulated.value_or(std::string(kDefaultDesktop));
}

std::string& thread_desktop() {
    thread_local std::string name(kDefaultDesktop);
    return name;
}

bool is_default(std::string_view name) {
    constexpr std::string_view lower = "default";
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(name, lower, {}, fold);
}

}  // namespace

bool switch_to_input_desktop() {
    const std::string input = input_desktop_name();
    if (thread_desktop() == input) return true;
    thread_desktop() = input;
    trace::debug(kLogTarget, "switched to the input desktop " + input);
    return false;
}

bool on_default_input_desktop() {
    const std::string input = input_desktop_name();
    return is_default(input) && thread_desktop() == input;
}

void simulate_input_desktop(std::optional<std::string> name) {
    const std::lock_guard lock(simulated_mutex);
    simulated = std::move(name);
}

}  // namespace tovrick::platform
