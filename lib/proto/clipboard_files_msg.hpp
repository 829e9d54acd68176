#pragma once

// Clipboard files between the two ends of a session: offers, listings and fetches.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record_fields.hpp"

namespace tovrick::proto {

// A relative path inside an offer, outermost component first.
using OfferPath = std::vector<std::string>;

enum class FileKindValue : std::uint8_t { file, dir, link };
using FileKind = OpenEnum<FileKindValue, 3>;
inline constexpr std::array<std::string_view, 3> kFileKindNames{"file", "dir", "link"};

enum class FileErrorValue : std::uint8_t { notFound, denied, changed, io, tooLarge, expired, invalid, busy, tooMany, closed };
using FileError = OpenEnum<FileErrorValue, 10>;
inline constexpr std::array<std::string_view, 10> kFileErrorNames{
    "notFound", "denied", "changed", "io", "tooLarge", "expired", "invalid", "busy", "tooMany", "closed"};

struct FileEntry {
    OfferPath path;
    FileKind kind;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> mtime;  // milliseconds since the Unix epoch
    std::optional<std::string> target;   // of a link
    static constexpr std::string_view type_name = "FileEntry";
    static auto fields() {
        return std::tuple{req(&FileEntry::path, "path"), req(&FileEntry::kind, "kind"), req(&FileEntry::size, "size"),
                          opt(&FileEntry::mtime, "mtime"), opt(&FileEntry::target, "target")};
    }
    bool operator==(const FileEntry&) const = default;
};

namespace file_msg {
struct Offer {
    std::uint32_t clip = 0;
    std::vector<FileEntry> items;
    bool image = false;  // the clipboard image as one "clipboard.png"
    static constexpr std::int64_t wire = 0;
    static constexpr std::string_view type_name = "Offer";
    static auto fields() {
        return std::tuple{req(&Offer::clip, "clip"), req(&Offer::items, "items"), def_omit(&Offer::image, "image")};
    }
    bool operator==(const Offer&) const = default;
};
struct Ready {
    std::uint32_t clip = 0;
    static constexpr std::int64_t wire = 1;
    static constexpr std::string_view type_name = "Ready";
    static auto fields() { return std::tuple{req(&Ready::clip, "clip")}; }
    bool operator==(const Ready&) const = default;
};
struct List {
    std::uint32_t req = 0;
    std::uint32_t clip = 0;
    OfferPath path;
    bool recursive = false;
    std::uint32_t cursor = 0;
    static constexpr std::int64_t wire = 2;
    static constexpr std::string_view type_name = "List";
    static auto fields() {
        return std::tuple{proto::req(&List::req, "req"), proto::req(&List::clip, "clip"), proto::req(&List::path, "path"),
                          proto::req(&List::recursive, "recursive"), proto::req(&List::cursor, "cursor")};
    }
    bool operator==(const List&) const = default;
};
struct Listing {
    std::uint32_t req = 0;
    std::vector<FileEntry> entries;
    std::optional<std::uint32_t> next;  // absent: the listing is complete
    std::optional<FileError> error;
    static constexpr std::int64_t wire = 3;
    static constexpr std::string_view type_name = "Listing";
    static auto fields() {
        return std::tuple{proto::req(&Listing::req, "req"), proto::req(&Listing::entries, "entries"),
                          opt(&Listing::next, "next"), opt(&Listing::error, "error")};
    }
    bool operator==(const Listing&) const = default;
};
struct Fetch {
    std::uint32_t fetch = 0;
    std::uint32_t clip = 0;
    OfferPath path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> mtime;
    std::uint64_t until = 0;  // exclusive
    static constexpr std::int64_t wire = 4;
    static constexpr std::string_view type_name = "Fetch";
    static auto fields() {
        return std::tuple{req(&Fetch::fetch, "fetch"), req(&Fetch::clip, "clip"),   req(&Fetch::path, "path"),
                          req(&Fetch::offset, "offset"), req(&Fetch::size, "size"), opt(&Fetch::mtime, "mtime"),
                          req(&Fetch::until, "until")};
    }
    bool operator==(const Fetch&) const = default;
};
struct Credit {
    std::uint32_t fetch = 0;
    std::uint64_t until = 0;
    static constexpr std::int64_t wire = 5;
    static constexpr std::string_view type_name = "Credit";
    static auto fields() { return std::tuple{req(&Credit::fetch, "fetch"), req(&Credit::until, "until")}; }
    bool operator==(const Credit&) const = default;
};
struct Cancel {
    std::uint32_t fetch = 0;
    static constexpr std::int64_t wire = 6;
    static constexpr std::string_view type_name = "Cancel";
    static auto fields() { return std::tuple{req(&Cancel::fetch, "fetch")}; }
    bool operator==(const Cancel&) const = default;
};
struct Failed {
    std::uint32_t fetch = 0;
    FileError error;
    static constexpr std::int64_t wire = 7;
    static constexpr std::string_view type_name = "Failed";
    static auto fields() { return std::tuple{req(&Failed::fetch, "fetch"), req(&Failed::error, "error")}; }
    bool operator==(const Failed&) const = default;
};
}  // namespace file_msg

using FileMsg = std::variant<file_msg::Offer, file_msg::Ready, file_msg::List, file_msg::Listing, file_msg::Fetch,
                             file_msg::Credit, file_msg::Cancel, file_msg::Failed>;

// An offer or a listing can be large, so it travels with the bulk class in both
// directions; the other file messages stay on the control lane.
inline bool file_msg_is_bulk(const std::optional<FileMsg>& file) {
    return file && (std::holds_alternative<file_msg::Offer>(*file) || std::holds_alternative<file_msg::Listing>(*file));
}

}  // namespace tovrick::proto

template <>
inline constexpr std::string_view tovrick::proto::cbor::enum_name<tovrick::proto::FileMsg> = "FileMsg";
