#pragma once

// Everything the program tells the console as text.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "link/console/session_event.hpp"
#include "link/controller/problem.hpp"

namespace tovrick::link {

// A value that is already JSON text, as a reply's `ok` carries it.
struct JsonText {
    std::string json = "null";
    bool operator==(const JsonText&) const = default;
};

namespace console_out {
// The answer to a request that carried an id: `ok` or `err`.
struct Reply {
    std::uint32_t id = 0;
    std::expected<JsonText, Problem> result;
    bool operator==(const Reply&) const = default;
};
struct Event {
    std::uint32_t ch = 0;
    SessionEvent event;
    bool operator==(const Event&) const = default;
};
struct Server {
    ServerState state;
    bool operator==(const Server&) const = default;
};
struct HostOnline {
    std::uint32_t code = 0;
    bool operator==(const HostOnline&) const = default;
};
// Asks the console for the listing of a folder it offered.
struct FileList {
    std::uint32_t req = 0;
    std::vector<std::string> path;
    bool operator==(const FileList&) const = default;
};
// Asks the console for `len` bytes of an offered file from `offset` on.
struct FileRead {
    std::uint32_t req = 0;
    std::vector<std::string> path;
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
    bool operator==(const FileRead&) const = default;
};
}  // namespace console_out

using ConsoleOut = std::variant<console_out::Reply, console_out::Event, console_out::Server, console_out::HostOnline,
                                console_out::FileList, console_out::FileRead>;

// The message as one compact JSON text.
std::string serialize_console_out(const ConsoleOut& message);

}  // namespace tovrick::link
