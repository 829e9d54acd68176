#pragma once

// One accepted, clamped controller request handed from the receive loop to the
// session driver.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "link/host/session/session_services.hpp"
#include "proto/input.hpp"
#include "proto/quality.hpp"
#include "proto/terminal_msg.hpp"

namespace tovrick::link {

namespace session_command {
struct Input {
    std::vector<proto::InputEvent> events;  // never empty
    bool operator==(const Input&) const = default;
};
struct Settings {
    proto::QualitySettings settings;
    bool operator==(const Settings&) const = default;
};
// No stream: every stream.
struct Keyframe {
    std::optional<std::uint8_t> stream;
    std::uint32_t after = 0;
    bool operator==(const Keyframe&) const = default;
};
struct Views {
    std::vector<proto::StreamView> views;  // at most 4
    bool operator==(const Views&) const = default;
};
// No window: back to the displays.
struct Application {
    std::optional<std::uint32_t> window;
    bool operator==(const Application&) const = default;
};
struct Clipboard {
    std::string text;
    bool operator==(const Clipboard&) const = default;
};
struct ClipboardFiles {
    std::shared_ptr<PeerFileOffer> offer;
    bool operator==(const ClipboardFiles&) const = default;
};
struct Audio {
    bool on = false;
    bool operator==(const Audio&) const = default;
};
struct Mic {
    bool on = false;
    bool operator==(const Mic&) const = default;
};
struct Privacy {
    bool on = false;
    bool operator==(const Privacy&) const = default;
};
struct Extend {
    bool on = false;
    bool operator==(const Extend&) const = default;
};
struct Terminal {
    proto::TermRequest request;
    bool operator==(const Terminal&) const = default;
};
struct Chat {
    std::string text;
    bool operator==(const Chat&) const = default;
};
}  // namespace session_command

using SessionCommand =
    std::variant<session_command::Input, session_command::Settings, session_command::Keyframe,
                 session_command::Views, session_command::Application, session_command::Clipboard,
                 session_command::ClipboardFiles, session_command::Audio, session_command::Mic,
                 session_command::Privacy, session_command::Extend, session_command::Terminal,
                 session_command::Chat>;

}  // namespace tovrick::link
