#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tovrick::link {

// The write failures every caller sees, whatever the transport.
struct StreamWriteError {
    struct Stopped { std::uint32_t code; bool operator==(const Stopped&) const = default; };
    struct ConnectionLost { std::string text; bool operator==(const ConnectionLost&) const = default; };
    struct ClosedStream { bool operator==(const ClosedStream&) const = default; };
    std::variant<Stopped, ConnectionLost, ClosedStream> value;

    std::string text() const;
    bool operator==(const StreamWriteError&) const = default;
};

struct StreamReadError {
    struct Reset { std::uint32_t code; bool operator==(const Reset&) const = default; };
    struct ConnectionLost { std::string text; bool operator==(const ConnectionLost&) const = default; };
    struct ClosedStream { bool operator==(const ClosedStream&) const = default; };
    std::variant<Reset, ConnectionLost, ClosedStream> value;

    std::string text() const;
    bool operator==(const StreamReadError&) const = default;
};

struct DatagramError {
    struct TooLarge { bool operator==(const TooLarge&) const = default; };
    struct Disabled { bool operator==(const Disabled&) const = default; };
    struct ConnectionLost { std::string text; bool operator==(const ConnectionLost&) const = default; };
    std::variant<TooLarge, Disabled, ConnectionLost> value;

    std::string text() const;
    bool operator==(const DatagramError&) const = default;
};

}  // namespace tovrick::link
