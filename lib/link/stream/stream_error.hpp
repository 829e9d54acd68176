#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tovrick::link {

// Why a stream write failed, the same on every transport.
struct StreamWriteError {
    struct Stopped { std::uint32_t code; bool operator==(const Stopped&) const = default; };
    struct ConnectionLost { std::string text; bool operator==(const ConnectionLost&) const = default; };
    struct ClosedStream { bool operator==(const ClosedStream&) const = default; };
    std::variant<Stopped, ConnectionLost, ClosedStream> kind;

    std::string text() const;
    bool operator==(const StreamWriteError&) const = default;
};

// Why a stream read failed, the same on every transport.
struct StreamReadError {
    struct Reset { std::uint32_t code; bool operator==(const Reset&) const = default; };
    struct ConnectionLost { std::string text; bool operator==(const ConnectionLost&) const = default; };
    struct ClosedStream { bool operator==(const ClosedStream&) const = default; };
    std::variant<Reset, ConnectionLost, ClosedStream> kind;

    std::string text() const;
    bool operator==(const StreamReadError&) const = default;
};

// Why a datagram was not sent.
struct DatagramError {
    struct TooLarge { bool operator==(const TooLarge&) const = default; };
    struct Disabled { bool operator==(const Disabled&) const = default; };
    struct ConnectionLost { std::string text; bool operator==(const ConnectionLost&) const = default; };
    std::variant<TooLarge, Disabled, ConnectionLost> kind;

    std::string text() const;
    bool operator==(const DatagramError&) const = default;
};


// Peer codes are 62-bit on QUIC; callers see them clamped to u32.
inline std::uint32_t clamp_code(std::uint64_t code) {
    return code > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(code);
}

}  // namespace tovrick::link
