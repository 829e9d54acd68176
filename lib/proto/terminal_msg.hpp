#pragma once

// Remote-terminal requests from the controller and events from the host.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "record_fields.hpp"

namespace tovrick::proto {

using TermToken = std::array<std::uint8_t, 16>;

struct TermSize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    static constexpr std::string_view type_name = "TermSize";
    static auto fields() { return std::tuple{req(&TermSize::cols, "cols"), req(&TermSize::rows, "rows")}; }
    bool operator==(const TermSize&) const = default;
};

// Takes over a detached terminal; `offset` is how much output the controller holds.
struct Resume {
    TermToken token{};
    std::uint64_t offset = 0;
    static constexpr std::string_view type_name = "Resume";
    static auto fields() { return std::tuple{req(&Resume::token, "token"), req(&Resume::offset, "offset")}; }
    bool operator==(const Resume&) const = default;
};

enum class TermErrorValue : std::uint8_t { unavailable, noUser, tooMany, expired, spawnFailed };
using TermError = OpenEnum<TermErrorValue, 5>;
inline constexpr std::array<std::string_view, 5> kTermErrorNames{"unavailable", "noUser", "tooMany", "expired",
                                                                 "spawnFailed"};

namespace term_request {
struct Open {
    std::uint32_t id = 0;
    TermSize size;
    std::optional<Resume> resume;
    static constexpr std::int64_t wire = 0;
    static constexpr std::string_view type_name = "Open";
    static auto fields() { return std::tuple{req(&Open::id, "id"), req(&Open::size, "size"), opt(&Open::resume, "resume")}; }
    bool operator==(const Open&) const = default;
};
struct Input {
    std::uint32_t id = 0;
    Bytes data;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Input";
    static auto fields() { return std::tuple{req(&Input::id, "id"), req(&Input::data, "data")}; }
    bool operator==(const Input&) const = default;
};
struct Resize {
    std::uint32_t id = 0;
    TermSize size;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "Resize";
    static auto fields() { return std::tuple{req(&Resize::id, "id"), req(&Resize::size, "size")}; }
    bool operator==(const Resize&) const = default;
};
struct Ack {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "Ack";
    static auto fields() { return std::tuple{req(&Ack::id, "id"), req(&Ack::offset, "offset")}; }
    bool operator==(const Ack&) const = default;
};
struct Close {
    std::uint32_t id = 0;
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "Close";
    static auto fields() { return std::tuple{req(&Close::id, "id")}; }
    bool operator==(const Close&) const = default;
};
}  // namespace term_request

using TermRequest = std::variant<term_request::Open, term_request::Input, term_request::Resize, term_request::Ack,
                                 term_request::Close>;

namespace term_event {
struct Opened {
    std::uint32_t id = 0;
    TermToken token{};
    std::uint64_t offset = 0;  // where the output that follows starts
    bool resumed = false;
    static constexpr std::int64_t wire = 0;
    static constexpr std::string_view type_name = "Opened";
    static auto fields() {
        return std::tuple{req(&Opened::id, "id"), req(&Opened::token, "token"), req(&Opened::offset, "offset"),
                          req(&Opened::resumed, "resumed")};
    }
    bool operator==(const Opened&) const = default;
};
struct Output {
    std::uint32_t id = 0;
    Bytes data;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Output";
    static auto fields() { return std::tuple{req(&Output::id, "id"), req(&Output::data, "data")}; }
    bool operator==(const Output&) const = default;
};
struct Exited {
    std::uint32_t id = 0;
    std::optional<std::int32_t> code;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "Exited";
    static auto fields() { return std::tuple{req(&Exited::id, "id"), opt(&Exited::code, "code")}; }
    bool operator==(const Exited&) const = default;
};
struct Failed {
    std::uint32_t id = 0;
    TermError error;
    std::optional<std::string> detail;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "Failed";
    static auto fields() {
        return std::tuple{req(&Failed::id, "id"), req(&Failed::error, "error"), opt(&Failed::detail, "detail")};
    }
    bool operator==(const Failed&) const = default;
};
}  // namespace term_event

using TermEvent = std::variant<term_event::Opened, term_event::Output, term_event::Exited, term_event::Failed>;

}  // namespace tovrick::proto

template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::TermRequest> = "TermRequest";
template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::TermEvent> = "TermEvent";
