#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "base/error.hpp"

// The server's own reading and writing of the control stream records. It is kept apart
// from the peers' codec on purpose: tests of one against the other catch faults that a
// shared encoder and decoder would hide.
namespace tovrick::relay {

using Bytes = std::vector<std::uint8_t>;
using Secret = std::array<std::uint8_t, 16>;

inline constexpr std::uint16_t kServerVersion = 10;
inline constexpr std::size_t kControlFrameMax = 65536;

struct Hello {
    std::uint16_t version = 0;
    std::uint64_t role = 0;  // 0 host, 1 controller
    std::string name;
    std::string os;
};

namespace request {
struct Register {
    std::optional<std::pair<std::uint32_t, Secret>> previous;
    bool host_flag = false;
    bool new_code = false;
};
struct Connect {
    std::uint32_t req_id = 0;
    std::uint32_t code = 0;
    std::optional<Secret> resume;
    Bytes init;
};
struct Leave {};
struct NewCode {
    Secret secret{};
};
}  // namespace request

using Request = std::variant<request::Register, request::Connect, request::Leave, request::NewCode>;

Result<Hello> decode_hello(std::span<const std::uint8_t> body);
// An unknown variant number is an error: the server refuses requests it does not know.
Result<Request> decode_request(std::span<const std::uint8_t> body);

struct Grant {
    std::uint64_t session_id = 0;
    std::string host_name;
    std::string host_os;
    Secret resume{};
    boost::asio::ip::udp::endpoint observed;
};

// Each returns one whole frame: the 4-byte little-endian length, then the body.
Bytes server_hello_frame(std::uint16_t version, std::uint16_t min_version);
Bytes registered_frame(std::uint32_t code, const Secret& secret);
Bytes connect_result_frame(std::uint32_t req_id, const std::optional<Grant>& grant, std::optional<std::uint64_t> error);
Bytes incoming_frame(std::uint64_t session_id, const std::string& peer_name,
                     const boost::asio::ip::udp::endpoint& observed, std::span<const std::uint8_t> init);
Bytes host_online_frame(std::uint32_t code);
Bytes rekeyed_frame(const Secret& secret);
// A message with a variant number no peer knows, for fault tests.
Bytes unknown_message_frame(std::uint64_t variant);

}  // namespace tovrick::relay
